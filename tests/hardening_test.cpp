// Hostile input and failing outputs, on real runs of the binary: input that
// never ends, signals at any moment, outputs that cannot be written, and
// outputs that would overwrite the run's own input.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The files in `dir`, but for those named in `except`.
std::vector<std::string> files_in(const std::string& dir, const std::vector<std::string>& except = {}) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      bool skip = false;
      for (const auto& x : except) skip |= n == x;
      if (!skip) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BadInput, UnusablePatternFilesAndScriptsEndWithAReason) {
  const std::string d = temp_dir();
  write_file(d + "/long.txt", "0 1\n" + std::string((1 << 20) + 10, '5'));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* reason;
  } cases[] = {
      {{"-file", "/dev/zero"}, 1, "line 1: line too long"},
      {{"-file", d + "/long.txt"}, 1, "line 2: line too long"},
      {{"-file", d}, 1, "Is a directory"},
      {{"-on", "--input", "/dev/zero"}, 2, "1: line too long"},
      {{"-on", "--input", d}, 2, "Is a directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--headless");
    RunResult r = run_quelvorn(args);
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.out, "cannot open file '" + args[1] + "'\n");
    }
  }
}

// A signal while a pattern file or script is opened or read ends the run at
// once with the shell's status, and leaves no recording behind.
TEST(BadInput, SignalsEndTheRunWhileInputIsOpenedOrRead) {
  const struct {
    const char* what;
    int sig;
  } cases[] = {{"-file fifo", SIGINT}, {"--input fifo", SIGTERM}, {"-file /dev/urandom", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = temp_dir();
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    std::vector<std::string> args;
    if (std::string(c.what) == "-file fifo") args = {"-file", d + "/fifo"};
    if (std::string(c.what) == "--input fifo") args = {"-on", "--input", d + "/fifo"};
    if (std::string(c.what) == "-file /dev/urandom") args = {"-file", "/dev/urandom"};
    args.insert(args.end(), {"--headless", "--record", d + "/r.gif"});
    const pid_t pid = spawn_quelvorn(args, {}, d + "/out", d + "/err");
    std::this_thread::sleep_for(150ms);
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid, 5s), 128 + c.sig) << read_file(d + "/err");
    EXPECT_EQ(files_in(d, {"fifo", "out", "err"}), std::vector<std::string>{}) << "a recording was left behind";
  }
}

TEST(Outputs, ARunThatFailsNeverTouchesAnExistingRecording) {
  const std::string d = temp_dir();
  write_file(d + "/old.gif", "keep me");
  write_file(d + "/pat.gif", "0 1\n1 2\n");
  write_file(d + "/script.txt", "10 key\n");
  const std::vector<std::string> runs[] = {
      {"-file", d + "/missing.txt", "--headless", "--record", d + "/old.gif"},
      {"-on", "--headless", "--max-ticks", "0", "--record", d + "/old.gif"},
      {"-on", "--headless", "--input", d + "/missing.txt", "--record", d + "/old.gif"},
      {"-file", d + "/pat.gif", "--headless", "--record", d + "/pat.gif"},
      {"-on", "-wait", "--headless", "--input", d + "/script.txt", "--capture", "end:" + d + "/script.txt"},
  };
  for (const auto& args : runs) {
    RunResult r = run_quelvorn(args);
    EXPECT_NE(r.status, 0) << args[1];
    EXPECT_EQ(read_file(d + "/old.gif"), "keep me");
    EXPECT_EQ(read_file(d + "/pat.gif"), "0 1\n1 2\n");
    EXPECT_EQ(read_file(d + "/script.txt"), "10 key\n");
  }
  RunResult r = run_quelvorn({"-file", d + "/pat.gif", "--headless", "--record", d + "/pat.gif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is also an input of the run"), std::string::npos) << r.err;
  EXPECT_EQ(files_in(d, {"old.gif", "pat.gif", "script.txt"}), std::vector<std::string>{});
}

TEST(Outputs, TheLastRecordWinsAndNothingIsLeftOfTheOthers) {
  const std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--record", d + "/a.gif", "--record", d + "/b.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(d), std::vector<std::string>{"b.gif"});
  EXPECT_EQ(read_file(d + "/b.gif").substr(0, 6), "GIF89a");
}

// Every output that cannot be written in full is reported, removed, and
// makes the run end with status 4, unless it has another failure status.
TEST(Outputs, WritesThatFailGiveStatus4) {
  const std::string d = temp_dir();
  // A full disk: names that lead to /dev/full.
  ASSERT_EQ(symlink("/dev/full", (d + "/full.pbm").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (d + "/full.gif").c_str()), 0);
  const struct {
    std::vector<std::string> extra;
    int status;
    const char* message;
  } cases[] = {
      {{"--capture", "end:" + d + "/no/such/dir/x.png"}, 4, "No such file or directory"},
      {{"--capture", "end:/proc/quelvorn-test.png"}, 4, "capture /proc/quelvorn-test.png"},
      {{"--capture", "end:" + d + "/full.pbm"}, 4, "No space left on device"},
      {{"--record", d + "/full.gif"}, 4, "could not be written in full"},
      {{"--capture", "10:" + d + "/no/x.txt", "--max-ticks", "50"}, 3, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-on", "--headless"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_quelvorn(args);
    EXPECT_EQ(r.status, c.status) << c.extra[1] << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(access("/proc/quelvorn-test.png", F_OK), -1);
  EXPECT_EQ(files_in(d), (std::vector<std::string>{"full.gif", "full.pbm"})) << "a partial file was left";
}

// Standard output to a reader that has gone, or closed from the start: the
// run and its recording complete.
TEST(Outputs, StandardOutputGoneOrClosed) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "broken pipe");
    const std::string d = temp_dir();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // the reader is gone before the first line
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (closed)
      posix_spawn_file_actions_addclose(&fa, 1);
    else
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string gif = d + "/r.gif";
    const char* argv[] = {QUELVORN_BIN, "-on", "--headless", "--record", gif.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUELVORN_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    EXPECT_EQ(wait_exit(pid, 30s), 0) << read_file(d + "/err");
    EXPECT_EQ(read_file(gif).substr(0, 6), "GIF89a");
  }
}

}  // namespace
