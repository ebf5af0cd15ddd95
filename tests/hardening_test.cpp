// Hostile input and failing outputs, on real runs of the binary: input that
// never ends, signals at any moment, outputs that cannot be written, and
// outputs that would overwrite the run's own input.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
  } cases[] = {
      {"-file fifo", SIGINT}, {"--input fifo", SIGTERM}, {"-file /dev/urandom", SIGHUP}, {"-file fifo", SIGQUIT}};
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
    // The recording's temporary file is made before the input is read.
    EXPECT_TRUE(wait_until([&] { return !names_in(d, ".r.gif.").empty(); }, 5s));
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid, 5s), 128 + c.sig) << read_file(d + "/err");
    EXPECT_EQ(files_in(d, {"fifo", "out", "err"}), std::vector<std::string>{}) << "a recording was left behind";
  }
}

// Memory running out while a large pattern file is read ends the run as an
// unusable file does: the message, status 1, nothing left behind.
TEST(BadInput, APatternFileLargerThanMemoryIsUnusable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limit on the address space";
#endif
  const std::string d = temp_dir();
  std::string big;
  for (int i = 0; i < 3000000; ++i) big += "0 1\n";
  write_file(d + "/big.txt", big);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{150u << 20, 150u << 20};  // 150 MB of address space: a third of the file's keyframes
    setrlimit(RLIMIT_AS, &limit);
    const int out = open((d + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((d + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1), dup2(err, 2);
    execl(QUELVORN_BIN, QUELVORN_BIN, "-file", (d + "/big.txt").c_str(), "--headless", "--record",
          (d + "/r.gif").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(wait_exit(pid, 30s), 1);
  EXPECT_EQ(read_file(d + "/out"), "cannot open file '" + d + "/big.txt'\n");
  EXPECT_NE(read_file(d + "/err").find("out of memory"), std::string::npos) << read_file(d + "/err");
  EXPECT_EQ(files_in(d), (std::vector<std::string>{"big.txt", "err", "out"}));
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

// A target that can never be written is refused at the start with status
// 2, before anything is shown; one that fails during the run (a full disk)
// is reported, removed, and makes the run end with status 4, unless it has
// another failure status.
TEST(Outputs, TargetsRefusedAtTheStartAndWritesThatFailLater) {
  const std::string d = temp_dir();
  // A full disk: names that lead to /dev/full.
  ASSERT_EQ(symlink("/dev/full", (d + "/full.pbm").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (d + "/full.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (d + "/full.csv").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (d + "/full.png").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/dir.gif").c_str(), 0755), 0);
  // A block device that stands for no disk: even a program that wrote into
  // it would harm nothing. Only where the test may make device nodes.
  const bool block = mknod((d + "/disk").c_str(), S_IFBLK | 0600, makedev(7, 251)) == 0;
  if (block) {
    EXPECT_EQ(symlink((d + "/disk").c_str(), (d + "/evil.gif").c_str()), 0);
  }
  const struct {
    std::vector<std::string> extra;
    int status;
    const char* message;
  } cases[] = {
      {{"--capture", "end:" + d + "/no/such/dir/x.png"}, 2, "x.png: No such file or directory"},
      {{"--record", d + "/no/such/dir/x.gif"}, 2, "x.gif: No such file or directory"},
      {{"--capture", "10:" + d + "/no/x.txt", "--max-ticks", "50"}, 2, "No such file or directory"},
      {{"--capture", "end:/proc/quelvorn-test.png"}, 2, "--capture /proc/quelvorn-test.png"},
      {{"--record", d + "/dir.gif"}, 2, "Is a directory"},
      {{"--record", "/dev/tty"}, 2, "/dev/tty"},  // a terminal, or none to open
      {{"--capture", "end:" + d + "/full.pbm"}, 4, "No space left on device"},
      {{"--record", d + "/full.gif"}, 4, "could not be written in full"},
      {{"--log", d + "/no/such/dir/x.csv"}, 2, "x.csv: No such file or directory"},
      {{"--plot", d + "/no/such/dir/x.svg"}, 2, "x.svg: No such file or directory"},
      {{"--log", d + "/full.csv"}, 4, "the log could not be written in full"},
      {{"--plot", d + "/full.png"}, 4, "the plot could not be written in full"},
      {{"--capture", "5000:" + d + "/late.png"}, 4, "capture at tick 5000 not taken"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-on", "--headless"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_quelvorn(args);
    EXPECT_EQ(r.status, c.status) << c.extra[1] << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << "the run started";
    }
  }
  if (block) {
    RunResult r = run_quelvorn({"-on", "--headless", "--record", d + "/evil.gif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is a block device"), std::string::npos) << r.err;
  }
  // A terminal (here through a link): the output's bytes would fill a
  // user's screen. A terminal of the test's own, as a user has one.
  int master = -1, slave = -1;
  char tty[128] = {};
  ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
  ASSERT_EQ(symlink(tty, (d + "/tty.gif").c_str()), 0);
  ASSERT_EQ(symlink(tty, (d + "/tty.txt").c_str()), 0);
  for (const auto& out : {std::vector<std::string>{"--record", d + "/tty.gif"},
                          std::vector<std::string>{"--capture", "end:" + d + "/tty.txt"}}) {
    // Nothing reads the terminal: a run that wrote into it would block.
    const pid_t pid = spawn_quelvorn({"-on", "--headless", out[0], out[1]}, {}, d + "/out", d + "/err");
    EXPECT_EQ(wait_exit(pid, 10s), 2) << out[1];
    EXPECT_NE(read_file(d + "/err").find("is a terminal"), std::string::npos) << read_file(d + "/err");
  }
  int pending = 0;
  EXPECT_EQ(ioctl(master, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0) << "bytes reached the terminal";
  close(slave);
  close(master);
  EXPECT_EQ(access("/proc/quelvorn-test.png", F_OK), -1);
  std::vector<std::string> left = files_in(d, {"disk", "evil.gif", "tty.gif", "tty.txt", "out", "err"});
  EXPECT_EQ(left, (std::vector<std::string>{"dir.gif", "full.csv", "full.gif", "full.pbm", "full.png"}))
      << "a partial file was left";
}

// The program's own standard output as a target, named or through a link,
// would mix its messages into the file: refused. A device that keeps
// nothing (/dev/null) and a FIFO read by another program take the output
// whole.
TEST(Outputs, StandardOutputIsRefusedAFifoAndDevNullTakeTheOutput) {
  const std::string d = temp_dir();
  ASSERT_EQ(symlink("/dev/stdout", (d + "/out.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/stderr", (d + "/err.webp").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/null.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/null.png").c_str()), 0);
  for (const std::string& target : {d + "/out.gif", d + "/err.webp"}) {
    RunResult r = run_quelvorn({"-on", "--headless", "--record", target});
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_NE(r.err.find("is the program's own standard"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  RunResult r = run_quelvorn({"-on", "--headless", "--record", d + "/null.gif", "--capture", "end:" + d + "/null.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(mkfifo((d + "/pipe.gif").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_file(d + "/pipe.gif"); });
  r = run_quelvorn({"-on", "--headless", "--record", d + "/pipe.gif"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult again = run_quelvorn({"-on", "--headless", "--record", d + "/file.gif"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(got, read_file(d + "/file.gif")) << "the FIFO did not get the whole recording";
}

// Replacing a file keeps its permission bits; a name as long as the file
// system allows is written like any other; a file the user may write in a
// folder the user may not is written in place.
TEST(Outputs, ReplacedFilesKeepTheirModeAndAnyValidNameWorks) {
  const std::string d = temp_dir();
  // Every kind of output: a replaced file keeps its mode, a new one takes
  // the umask (an unusual one, so that a fixed mode shows).
  const std::vector<std::string> names = {"r.gif", "r.webp", "c.png", "c.pbm", "c.txt", "l.csv", "p.png", "p.svg"};
  RunResult r;
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "new");
    for (const auto& n : names) {
      const std::string f = d + "/" + n;
      unlink(f.c_str());
      if (!replace) continue;
      write_file(f, "old");
      ASSERT_EQ(chmod(f.c_str(), 0604), 0);
    }
    write_file(d + "/in.txt", "100 shift down\n200 shift up\n");
    // One recording and one plot a run: the last of each wins.
    const std::vector<std::string> sync = {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "300"};
    const std::vector<std::vector<std::string>> runs = {
        {"-on", "--headless", "--record", d + "/r.gif", "--capture", "end:" + d + "/c.png", "--capture",
         "end:" + d + "/c.pbm", "--capture", "end:" + d + "/c.txt"},
        {"-on", "--headless", "--record", d + "/r.webp"}};
    const mode_t mask = umask(0007);
    for (const auto& args : runs) {
      r = run_quelvorn(args);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const std::string plot : {"p.png", "p.svg"}) {
      std::vector<std::string> args = sync;
      args.insert(args.end(), {"--log", d + "/l.csv", "--plot", d + "/" + plot});
      r = run_quelvorn(args);
      EXPECT_EQ(r.status, 3) << r.err;
    }
    umask(mask);
    for (const auto& n : names) {
      struct stat st {};
      ASSERT_EQ(stat((d + "/" + n).c_str(), &st), 0) << n;
      EXPECT_EQ(st.st_mode & 07777, replace ? 0604u : 0660u) << n;
      EXPECT_NE(read_file(d + "/" + n), "old") << n;
    }
  }

  for (const size_t length : {248u, 251u, 255u}) {
    const std::string name = d + "/" + std::string(length - 4, 'n') + ".gif";
    r = run_quelvorn({"-on", "--headless", "--record", name});
    EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(read_file(name).substr(0, 6), "GIF89a") << length;
  }
  // A name with a character of two bytes at the place where the temporary
  // name is cut.
  const std::string accented = d + "/" + std::string(245, 'a') + "\xC3\xA9.gif";  // 252 bytes
  r = run_quelvorn({"-on", "--headless", "--record", accented});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(accented).substr(0, 6), "GIF89a");
}

// As a user without root's powers: a file the user may write in a folder it
// may not is written in place (the folder gains no file); one it may not
// write is refused at the start.
TEST(Outputs, AWritableFileInAFolderTheUserCannotWriteIsWrittenInPlace) {
  const std::string d = temp_dir();
  ASSERT_EQ(mkdir((d + "/ro").c_str(), 0755), 0);
  write_file(d + "/ro/open.gif", "old");
  write_file(d + "/ro/shut.gif", "old");
  ASSERT_EQ(chmod((d + "/ro/open.gif").c_str(), 0666), 0);
  ASSERT_EQ(chmod((d + "/ro/shut.gif").c_str(), 0444), 0);
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((d + "/ro").c_str(), 0555), 0);  // the owner may not write it either
  }
  RunResult r = run_quelvorn_as_user({"-on", "--headless", "--record", d + "/ro/open.gif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d + "/ro/open.gif").substr(0, 6), "GIF89a");
  r = run_quelvorn_as_user({"-on", "--headless", "--record", d + "/ro/shut.gif"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(d + "/ro/shut.gif"), "old");
  EXPECT_EQ(files_in(d + "/ro"), (std::vector<std::string>{"open.gif", "shut.gif"}));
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

namespace {

// Standard output on a full disk: the program's own text not written is a
// failure like any other output's, with GNU's "write error".
TEST(Outputs, StandardOutputThatCannotBeWrittenGivesStatus4) {
  const std::vector<std::string> runs[] = {{"--help"}, {}, {"-on", "--headless"}, {"-file", "/nonexistent"}};
  const int status[] = {4, 4, 4, 1};  // an unusable file keeps its own status
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].empty() ? "(no arguments)" : runs[i][0]);
    const std::string d = temp_dir();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(QUELVORN_BIN)};
    for (const auto& a : runs[i]) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUELVORN_BIN, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(wait_exit(pid, 30s), status[i]) << read_file(d + "/err");
    if (status[i] == 4) {
      EXPECT_NE(read_file(d + "/err").find("quelvorn: write error on standard output: No space left on device"),
                std::string::npos)
          << read_file(d + "/err");
    }
  }
}

}  // namespace
