// The paths an output takes late in a run, and where it is kept until then:
// a FIFO whose reader comes after the end began, a target that became a
// folder while the run went on, the unnamed file's folder (TMPDIR).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace {

using namespace std::chrono_literals;

std::set<std::string> left_in(const std::string& dir) {
  const std::vector<std::string> names = names_in(dir);
  return {names.begin(), names.end()};
}

// Whether `pid` has ended (a zombie not yet waited for counts).
bool ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

// All a FIFO is given until its writer closes it, or `pid` ends without
// having opened it; never waits for a writer that does not come.
std::string read_fifo(const std::string& path, pid_t pid) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  std::string got;
  if (fd < 0) return got;
  bool written = false;
  for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n)), written = true;
    // No writer: it closed the FIFO, or it has not opened it and never will.
    if (n == 0 && (written || ended(pid))) break;
  }
  close(fd);
  return got;
}

// A FIFO gets the output once the run has ended, however late its reader
// comes: the end in order waits for it, longer than the grace time a
// signal would give, and the run ends with its own status.
TEST(Late, AFifoWhoseReaderComesLateGetsTheWholeRecording) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", "5000 key\n");
  const std::vector<std::string> run = {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "100"};
  std::vector<std::string> to_file = run;
  to_file.insert(to_file.end(), {"--record", d + "/file.gif"});
  ASSERT_EQ(run_quelvorn(to_file).status, 3);
  ASSERT_EQ(mkfifo((d + "/fifo.gif").c_str(), 0600), 0);
  std::vector<std::string> to_fifo = run;
  to_fifo.insert(to_fifo.end(), {"--record", d + "/fifo.gif"});
  const pid_t pid = spawn_quelvorn(to_fifo, {}, d + "/out", d + "/err");
  ASSERT_GT(pid, 0);
  // The run is over and its end waits for a reader of the FIFO, and says
  // so; the reader comes 2.5 s later still.
  EXPECT_TRUE(wait_until(
      [&] { return read_file(d + "/err").find("waiting for a program to read it") != std::string::npos; }, 10s))
      << read_file(d + "/err");
  std::this_thread::sleep_for(2500ms);
  const std::string got = read_fifo(d + "/fifo.gif", pid);
  EXPECT_EQ(wait_exit(pid, 10s), 3) << read_file(d + "/err");
  EXPECT_NE(read_file(d + "/err").find("tick limit"), std::string::npos) << read_file(d + "/err");
  EXPECT_TRUE(got == read_file(d + "/file.gif")) << got.size() << " bytes, not the recording";
}

// Spawns the program as spawn_quelvorn does, or in a mount namespace
// without /proc (where outputs are kept under temporary names until they
// are whole); -1 when that cannot be made here.
pid_t spawn_run(const std::vector<std::string>& args, bool proc, const std::string& out, const std::string& err) {
  if (proc) return spawn_quelvorn(args, {}, out, err);
  if (geteuid() != 0) return -1;
  std::vector<std::string> all = {
      "-m", "--propagation", "private", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"", QUELVORN_BIN};
  if (wait_exit(
          spawn_program("unshare", {all[0], all[1], all[2], all[3], all[4], all[5], all[6], "--help"}, {}, out, err),
          10s) != 0)
    return -1;
  all.insert(all.end(), args.begin(), args.end());
  return spawn_program("unshare", all, {}, out, err);
}

// A target that became a folder while the run went on cannot take the
// recording: the end says so, and nothing is left of its temporary file,
// whether the run ends by its own key or by a signal, and whether the
// output was kept without a name or under a temporary one (no /proc).
TEST(Late, ATargetThatBecameAFolderLeavesNoTemporaryFile) {
  for (const bool proc : {true, false}) {
    for (const bool by_signal : {false, true}) {
      SCOPED_TRACE(std::string(by_signal ? "ended by SIGTERM" : "ended by its key") + (proc ? "" : ", without /proc"));
      const std::string d = temp_dir();
      // A SHIFT test of some seconds of the machine's time, ended by a key.
      write_file(d + "/in.txt", "1500000 key\n");
      const pid_t pid = spawn_run({"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "100000000",
                                   "--record", d + "/r.gif", "--capture", "1:" + d + "/t1.txt"},
                                  proc, d + "/out", d + "/err");
      if (pid < 0) {
        std::cerr << "no mount namespace without /proc here: that case is not run\n";
        continue;
      }
      // Under way (a signal at the start ends the run at once): tick 1 is past.
      EXPECT_TRUE(wait_until([&] { return access((d + "/t1.txt").c_str(), F_OK) == 0; }, 10s));
      kill(pid, SIGSTOP);  // held while the target changes
      ASSERT_EQ(mkdir((d + "/r.gif").c_str(), 0755), 0);
      ASSERT_EQ(mkdir((d + "/r.gif/x").c_str(), 0755), 0);
      kill(pid, SIGCONT);
      if (by_signal) kill(pid, SIGTERM);
      EXPECT_EQ(wait_exit(pid, 60s), by_signal ? 143 : 4) << read_file(d + "/err");
      EXPECT_NE(read_file(d + "/err").find("could not be written in full"), std::string::npos) << read_file(d + "/err");
      EXPECT_EQ(left_in(d), (std::set<std::string>{"err", "in.txt", "out", "r.gif", "t1.txt"}));
    }
  }
}

// The unnamed file a device's output is kept in until it is whole is in
// TMPDIR, or in /tmp where TMPDIR is unset or empty.
TEST(Late, TheUnnamedFileIsInTmpdirOrElseTmp) {
  const std::string d = temp_dir();
  ASSERT_EQ(symlink("/dev/null", (d + "/null.gif").c_str()), 0);
  const std::vector<std::string> args = {"-on", "--headless", "--record", d + "/null.gif"};
  RunResult r = run_quelvorn(args, {"TMPDIR=" + d + "/missing"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(d + "/missing/"), std::string::npos) << "the folder of TMPDIR is not the one used: " << r.err;
  write_file(d + "/file", "");
  r = run_quelvorn(args, {"TMPDIR=" + d + "/file"});
  EXPECT_EQ(r.status, 2) << r.err;
  for (const std::string& tmpdir : {std::string("TMPDIR="), std::string("TMPDIR"), "TMPDIR=" + d}) {
    SCOPED_TRACE(tmpdir);
    r = run_quelvorn(args, {tmpdir});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(left_in(d), (std::set<std::string>{"file", "null.gif"}));
}

}  // namespace
