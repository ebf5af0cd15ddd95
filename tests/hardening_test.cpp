// Hostile input and failing outputs, on real runs of the binary: input that
// never ends, signals at any moment, outputs that cannot be written, and
// outputs that would overwrite the run's own input.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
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

// Unusable input ends the run with the reason; the bytes of a script a
// message quotes are shown escaped, never cut at a NUL or sent raw to the
// terminal. A script may be as long as 16 MiB, and no longer.
TEST(BadInput, UnusablePatternFilesAndScriptsEndWithAReason) {
  const std::string d = temp_dir();
  write_file(d + "/long.txt", "0 1\n" + std::string((1 << 20) + 10, '5'));
  write_file(d + "/nul.in", std::string("5\0 key\n", 7));
  write_file(d + "/utf16.in", std::string("\xFF\xFE"
                                          "5\0 \0k\0e\0y\0\n\0",
                                          14));  // "5 key" as UTF-16
  write_file(d + "/code.in", "1 key \x01\x1B[2J\n");
  write_file(d + "/text.in", "\xC3\xA9\\ key\n");  // UTF-8 stays as it is
  std::string edge;
  for (int i = 0; i < 16 * 1024; ++i) edge += "#" + std::string(1022, ' ') + "\n";  // 16 MiB exactly
  write_file(d + "/edge.in", edge);
  write_file(d + "/past.in", edge + "\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string reason;
  } cases[] = {
      {{"-file", "/dev/zero"}, 1, "line 1: line too long"},
      {{"-file", d + "/long.txt"}, 1, "line 2: line too long"},
      {{"-file", d}, 1, "Is a directory"},
      {{"-on", "--input", "/dev/zero"}, 2, "1: line too long"},
      {{"-on", "--input", d}, 2, "Is a directory"},
      {{"-on", "--input", d + "/nul.in"}, 2, "nul.in:1: '5\\x00' is not a time: a tick"},
      {{"-on", "--input", d + "/utf16.in"}, 2, "utf16.in:1: '\\xff\\xfe5\\x00' is not a time: a tick"},
      {{"-on", "--input", d + "/code.in"}, 2, "code.in:1: a key's code is one character: '\\x01\\x1b[2J'\n"},
      {{"-on", "--input", d + "/text.in"}, 2, "text.in:1: '\xC3\xA9\\\\' is not a time: a tick"},
      {{"-on", "--input", d + "/edge.in"}, 0, ""},
      {{"-on", "--input", d + "/past.in"}, 2, "past.in:16385: the script goes on past 16 MiB"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--headless");
    RunResult r = run_quelvorn(args);
    SCOPED_TRACE(args.back() == "--headless" ? args[args.size() - 2] : args[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    for (const char ch : r.err) EXPECT_TRUE(ch == '\n' || uint8_t(ch) >= 0x20) << "a raw control byte: " << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.out, "cannot open file '" + args[1] + "'\n");
    }
  }
}

// An input script that never ends (a FIFO fed by yes) is refused once it
// has gone past the limit, with memory bounded by it, instead of being read
// for ever.
TEST(BadInput, AnInputThatNeverEndsIsRefusedPastTheLimit) {
  const std::string d = temp_dir();
  const std::string fifo = d + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string line : {"1 key", ""}) {
    SCOPED_TRACE("yes '" + line + "'");
    // The shell opens the FIFO once started: a spawn that opened it would
    // wait there for a reader before the program could be started.
    const pid_t yes = spawn_program("sh", {"-c", "exec yes '" + line + "' > " + fifo}, {}, "/dev/null", d + "/yes.err");
    ASSERT_GT(yes, 0);
    const pid_t pid = spawn_quelvorn({"-on", "--headless", "--input", fifo}, {}, d + "/out", d + "/err");
    EXPECT_EQ(wait_exit(pid, 60s), 2);
    EXPECT_NE(read_file(d + "/err").find("the script goes on past 16 MiB"), std::string::npos) << read_file(d + "/err");
    EXPECT_EQ(read_file(d + "/out"), "") << "the run started";
    wait_exit(yes, 5s);  // its reader gone, yes ends
  }
}

// Whether `pid` has `path` open, as the kernel lists its descriptors.
bool has_open(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& n : names_in(fds)) {
    char to[4096];
    const ssize_t k = readlink((fds + "/" + n).c_str(), to, sizeof to);
    if (k > 0 && path == std::string(to, size_t(k))) return true;
  }
  return false;
}

// Whether `pid` waits in open(), as the kernel tells its system call.
bool waits_in_open(pid_t pid) {
  const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return !call.empty() && atol(call.c_str()) == SYS_openat;
}

// A signal while a pattern file or script is opened or read ends the run at
// once with the shell's status, and leaves no recording behind. The signs
// are the kernel's: the run waits to open the FIFO, or has the input open
// (a FIFO once a writer has come, which then writes nothing).
TEST(BadInput, SignalsEndTheRunWhileInputIsOpenedOrRead) {
  const struct {
    const char* what;
    int sig;
    bool opened;  // the signal while the input is read, not while it is opened
  } cases[] = {{"-file fifo", SIGINT, false},
               {"--input fifo", SIGTERM, false},
               {"-file /dev/urandom", SIGHUP, true},
               {"-file fifo", SIGQUIT, true},
               {"--input fifo", SIGINT, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.opened ? ", read" : ", opened"));
    const std::string d = temp_dir();
    const std::string fifo = d + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args;
    if (std::string(c.what) == "-file fifo") args = {"-file", fifo};
    if (std::string(c.what) == "--input fifo") args = {"-on", "--input", fifo};
    if (std::string(c.what) == "-file /dev/urandom") args = {"-file", "/dev/urandom"};
    const std::string input = args[1] == "--input" ? fifo : args[1];
    args.insert(args.end(), {"--headless", "--record", d + "/r.gif"});
    const pid_t pid = spawn_quelvorn(args, {}, d + "/out", d + "/err");
    int writer = -1;
    if (!c.opened) {
      EXPECT_TRUE(wait_until([&] { return waits_in_open(pid); }, 5s));
    } else {
      if (input == fifo) {
        EXPECT_TRUE(wait_until([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5s));
      }
      EXPECT_TRUE(wait_until([&] { return has_open(pid, input); }, 5s));
    }
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid, 5s), 128 + c.sig) << read_file(d + "/err");
    if (writer >= 0) close(writer);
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

// The files of the kernel's own file systems (/proc, /sys and the like) are
// settings, not files: a target that leads to one is refused at the start,
// whether the kernel would take the bytes (the host's name, here in a
// namespace of its own) or not (the process's name). A regular file reached
// through a link of /proc (a descriptor the shell opened) is written.
TEST(Outputs, FilesOfTheKernelAreRefusedAtTheStart) {
  const std::string d = temp_dir();
  ASSERT_EQ(symlink("/proc/self/comm", (d + "/comm.png").c_str()), 0);
  ASSERT_EQ(symlink("/proc/sys/kernel/hostname", (d + "/host.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/fd/5", (d + "/fd.png").c_str()), 0);
  const struct {
    std::string shell;  // run as: sh -c SHELL quelvorn ARGS...
    std::string capture;
    bool refused;
    bool root;  // needs a namespace of its own
  } cases[] = {
      {"exec \"$0\" \"$@\"", d + "/comm.png", true, false},
      {"exec unshare -u \"$0\" \"$@\"", d + "/host.txt", true, true},
      {"exec 5>\"" + d + "/shell.png\" && exec \"$0\" \"$@\"", d + "/fd.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture);
    if (c.root && (geteuid() != 0 ||
                   wait_exit(spawn_program("unshare", {"-u", "true"}, {}, "/dev/null", "/dev/null"), 10s) != 0)) {
      std::cerr << "no namespace of its own here: " << c.capture << " is not run\n";
      continue;
    }
    const pid_t pid =
        spawn_program("sh", {"-c", c.shell, QUELVORN_BIN, "-on", "--headless", "--capture", "end:" + c.capture}, {},
                      d + "/out", d + "/err");
    const int status = wait_exit(pid, 30s);
    const std::string err = read_file(d + "/err");
    if (c.refused) {
      EXPECT_EQ(status, 2) << err;
      EXPECT_NE(err.find("is a file of the kernel's proc file system; outputs are never written into one"),
                std::string::npos)
          << err;
      EXPECT_EQ(read_file(d + "/out"), "") << "the run started";
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(read_file(d + "/shell.png").substr(1, 3), "PNG");
    }
  }
}

// A file-size limit (ulimit -f) is a write that fails, as a full disk is:
// each output over it is reported ("File too large") and not left, a file
// already there keeps its old contents, the others are written, the run
// ends with status 4; outputs within the limit are written whole.
TEST(Outputs, AFileSizeLimitFailsTheOutputsOverItAndNoMore) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", "100 shift down\n200 shift up\n300 key\n");
  write_file(d + "/old.png", "old");
  const std::string ref = temp_dir() + "/c.txt";
  ASSERT_EQ(run_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--capture", "end:" + ref}).status, 0);
  const struct {
    std::vector<std::string> outputs;
    std::string message;  // "" where every output is within the limit
  } cases[] = {
      {{"--capture", "end:" + d + "/old.png", "--capture", "end:" + d + "/c.txt"},
       "capture " + d + "/old.png: File too large"},
      {{"--log", d + "/l.csv", "--capture", "end:" + d + "/c.txt"},
       d + "/l.csv: File too large: the log could not be written in full"},
      {{"--plot", d + "/p.svg", "--capture", "end:" + d + "/c.txt"},
       d + "/p.svg: File too large: the plot could not be written in full"},
      {{"--record", d + "/r.gif", "--capture", "end:" + d + "/c.txt"},
       d + "/r.gif: File too large: the recording could not be written in full"},
      {{"--capture", "end:" + d + "/c.txt"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs[1]);
    unlink((d + "/c.txt").c_str());
    // 4 KiB: more than the text capture, less than any other output of the run.
    std::vector<std::string> args = {
        "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", QUELVORN_BIN, "-sync", "--headless", "--input", d + "/in.txt"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const pid_t pid = spawn_program("sh", args, {}, d + "/out", d + "/err");
    const int status = wait_exit(pid, 30s);
    const std::string err = read_file(d + "/err");
    EXPECT_EQ(status, c.message.empty() ? 0 : 4) << err;
    if (!c.message.empty()) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(read_file(d + "/c.txt"), read_file(ref)) << "the output within the limit was not written";
    EXPECT_EQ(read_file(d + "/old.png"), "old");
    EXPECT_EQ(files_in(d), (std::vector<std::string>{"c.txt", "err", "in.txt", "old.png", "out"}))
        << "an output over the limit was left";
  }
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
  // Modes that between them set each of the nine bits and clear each.
  const mode_t modes[] = {0604, 0751, 0672};
  const auto mode_of = [&](size_t i) { return modes[i % std::size(modes)]; };
  RunResult r;
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "new");
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string f = d + "/" + names[i];
      unlink(f.c_str());
      if (!replace) continue;
      write_file(f, "old");
      ASSERT_EQ(chmod(f.c_str(), mode_of(i)), 0);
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
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      struct stat st {};
      ASSERT_EQ(stat((d + "/" + n).c_str(), &st), 0) << n;
      EXPECT_EQ(st.st_mode & 07777, replace ? mode_of(i) : 0660u) << n;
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

// A path as long as the kernel takes (PATH_MAX - 1 bytes) is written like
// any other, for every kind of output: the temporary name beside it is
// longer, and is taken in its folder. One byte more is refused at the start.
TEST(Outputs, APathAsLongAsTheKernelTakesIsWrittenAndOneByteMoreRefused) {
  const std::string d = temp_dir(), plain = d + "/plain";
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  std::string deep = d;
  while (deep.size() < 3900) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  // In `folder`, a name of `ext` that makes a path of `length` bytes.
  const auto name_of_length = [](const std::string& folder, char letter, const std::string& ext, size_t length) {
    return folder + "/" + std::string(length - folder.size() - 1 - ext.size(), letter) + ext;
  };
  write_file(d + "/in.txt", "100 shift down\n200 shift up\n");
  const std::vector<std::string> sync = {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "300"};
  const struct {
    std::vector<std::string> run;
    std::vector<std::pair<std::string, std::string>> outputs;  // option, extension
    int status;
  } runs[] = {
      {{"-on", "--headless"},
       {{"--record", ".gif"}, {"--capture", ".png"}, {"--capture", ".pbm"}, {"--capture", ".txt"}},
       0},
      {{"-on", "--headless"}, {{"--record", ".webp"}}, 0},
      {sync, {{"--log", ".csv"}, {"--plot", ".svg"}}, 3},
      {sync, {{"--plot", ".png"}}, 3},
  };
  for (const auto& r : runs) {
    for (const size_t length : {size_t(PATH_MAX - 1), size_t(PATH_MAX)}) {
      SCOPED_TRACE(r.outputs[0].second + " at " + std::to_string(length) + " bytes");
      std::vector<std::string> args = r.run, reference = r.run, files;
      char letter = 'a';
      for (const auto& [option, ext] : r.outputs) {
        files.push_back(name_of_length(deep, letter, ext, length));
        const std::string short_name = plain + "/" + letter + ext;
        ++letter;
        const std::string at = option == "--capture" ? "end:" : "";
        args.insert(args.end(), {option, at + files.back()});
        reference.insert(reference.end(), {option, at + short_name});
      }
      const RunResult got = run_quelvorn(args);
      if (length == PATH_MAX) {
        EXPECT_EQ(got.status, 2) << got.err;
        EXPECT_NE(got.err.find("File name too long"), std::string::npos) << got.err;
        EXPECT_EQ(got.out, "") << "the run started";
        EXPECT_EQ(names_in(deep), std::vector<std::string>{}) << "an output was made";
        continue;
      }
      EXPECT_EQ(got.status, r.status) << got.err;
      ASSERT_EQ(run_quelvorn(reference).status, r.status);
      letter = 'a';
      for (size_t i = 0; i < files.size(); ++i, ++letter) {
        EXPECT_EQ(files[i].size(), length);
        EXPECT_TRUE(read_file(files[i]) == read_file(plain + "/" + letter + r.outputs[i].second))
            << r.outputs[i].second << ": not the output a short name gets";
        unlink(files[i].c_str());
      }
      EXPECT_EQ(names_in(deep), std::vector<std::string>{}) << "a temporary file was left";
    }
  }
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

// A file in a folder of `d` that the user of run_quelvorn_as_user may write
// (holding `old`) but not replace, as that user makes no file there: it is
// written in place. Also a temporary folder, `d`/tmp, that the user may
// write, to see what is left there.
std::string in_place_target(const std::string& d, const std::string& name, const std::string& old) {
  const std::string ro = d + "/ro", file = ro + "/" + name;
  mkdir(ro.c_str(), 0755);
  mkdir((d + "/tmp").c_str(), 0777);
  chmod((d + "/tmp").c_str(), 0777);
  write_file(file, old);
  chmod(file.c_str(), 0666);
  chmod(d.c_str(), 0755);
  if (geteuid() != 0) chmod(ro.c_str(), 0555);  // the owner may not write it either
  return file;
}

// The bytes of a run's recording, made in a plain file.
std::string recording_of(const std::string& mode, const std::string& ext = "gif") {
  const std::string file = temp_dir() + "/ref." + ext;
  const RunResult r = run_quelvorn({mode, "--headless", "--record", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(file);
}

// Two outputs into one file, by the same name or another, through a link
// or as two names of one file, are refused at the start: one would be
// lost. Different files, and links to a device that keeps nothing, go
// together.
TEST(Outputs, TwoOutputsIntoOneFileAreRefusedAtTheStart) {
  const std::string d = temp_dir();
  write_file(d + "/p.svg", "old");
  ASSERT_EQ(link((d + "/p.svg").c_str(), (d + "/h.csv").c_str()), 0);
  ASSERT_EQ(symlink("c.png", (d + "/l.gif").c_str()), 0);  // a link to a file not there yet
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/null.png").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/null.gif").c_str()), 0);
  const std::vector<std::string> fixtures = {"h.csv", "l.gif", "null.gif", "null.png", "p.svg", "sub"};
  const struct {
    std::vector<std::string> outputs;
    std::string message;  // "" where they go together
  } cases[] = {
      {{"--capture", "end:" + d + "/x.png", "--plot", d + "/x.png"},
       "--plot " + d + "/x.png: the same file as --capture end:" + d + "/x.png; one output would overwrite the other"},
      {{"--capture", "5:" + d + "/y.png", "--capture", "10:" + d + "/y.png"},
       "--capture 10:" + d + "/y.png: the same file as --capture 5:" + d + "/y.png"},
      {{"--record", d + "/l.gif", "--capture", "end:" + d + "/c.png"},
       "--record " + d + "/l.gif: the same file as --capture end:" + d + "/c.png"},
      {{"--log", d + "/h.csv", "--plot", d + "/p.svg"}, "--plot " + d + "/p.svg: the same file as --log"},
      {{"--capture", "end:" + d + "/sub/../z.txt", "--capture", "3:" + d + "/z.txt"}, "the same file as"},
      {{"--capture", "end:" + d + "/x.png", "--plot", d + "/x.svg"}, ""},
      {{"--capture", "end:" + d + "/null.png", "--record", d + "/null.gif", "--capture", "9:" + d + "/null.png"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs[1] + " " + c.outputs[3]);
    std::vector<std::string> args{"-on", "--headless"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    RunResult r = run_quelvorn(args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "the run started";
    EXPECT_EQ(read_file(d + "/p.svg"), "old");
    EXPECT_EQ(files_in(d, {"x.png", "x.svg"}), fixtures) << "an output was made";
  }
}

// A link as a target is written through to the file it names, existing or
// not, relative or absolute, through other links; the links stay as they
// were. A loop is refused, and so is another user's link in a shared
// folder with the sticky bit, as a kernel that protects links refuses it.
TEST(Outputs, LinksAreWrittenThroughToTheFileTheyName) {
  const std::string d = temp_dir();
  ASSERT_EQ(mkdir((d + "/www").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/t").c_str(), 0755), 0);
  write_file(d + "/www/real.pbm", "old");
  ASSERT_EQ(symlink("www/real.pbm", (d + "/o.pbm").c_str()), 0);                // relative, to a file
  ASSERT_EQ(symlink((d + "/www/new.gif").c_str(), (d + "/n.gif").c_str()), 0);  // absolute, dangling
  ASSERT_EQ(symlink("www/c.txt", (d + "/c.txt").c_str()), 0);                   // to a link, dangling
  ASSERT_EQ(symlink("../t/c.txt", (d + "/www/c.txt").c_str()), 0);
  ASSERT_EQ(symlink("loop.png", (d + "/loop.png").c_str()), 0);
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/o.pbm", "--record", d + "/n.gif",
                              "--capture", "end:" + d + "/c.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/t/direct.pbm", "--record", d + "/t/direct.gif",
                    "--capture", "end:" + d + "/t/direct.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d + "/www/real.pbm"), read_file(d + "/t/direct.pbm"));
  EXPECT_EQ(read_file(d + "/www/new.gif"), read_file(d + "/t/direct.gif"));
  EXPECT_EQ(read_file(d + "/t/c.txt"), read_file(d + "/t/direct.txt"));
  for (const auto& [link, to] : {std::pair<std::string, std::string>{"o.pbm", "www/real.pbm"},
                                 {"n.gif", d + "/www/new.gif"},
                                 {"c.txt", "www/c.txt"},
                                 {"www/c.txt", "../t/c.txt"}}) {
    char text[4096] = {};
    EXPECT_EQ(readlink((d + "/" + link).c_str(), text, sizeof text - 1), ssize_t(to.size())) << link;
    EXPECT_EQ(std::string(text), to) << link << " is no longer the link it was";
  }
  EXPECT_EQ(files_in(d), (std::vector<std::string>{"c.txt", "loop.png", "n.gif", "o.pbm", "t", "www"}));
  EXPECT_EQ(files_in(d + "/www"), (std::vector<std::string>{"c.txt", "new.gif", "real.pbm"}));

  r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/loop.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;

  if (geteuid() != 0) return;  // another user's link needs root to make
  const std::string shared = d + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  write_file(d + "/victim.png", "keep me");
  for (const uid_t owner : {uid_t(65534), geteuid()}) {
    SCOPED_TRACE("the link's owner " + std::to_string(owner));
    unlink((shared + "/x.png").c_str());
    ASSERT_EQ(symlink((d + "/victim.png").c_str(), (shared + "/x.png").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/x.png").c_str(), owner, owner), 0);
    r = run_quelvorn({"-on", "--headless", "--capture", "end:" + shared + "/x.png"});
    if (owner != geteuid()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("is another user's link in a shared folder with the sticky bit"), std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(d + "/victim.png"), "keep me");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(d + "/victim.png").substr(1, 3), "PNG");
    }
  }
}

// A target whose name cannot take a new file is found at the start and
// written in place: another user's file in a folder with the sticky bit
// (such as /tmp, where the rename over it would fail), and a file mounted
// over its name (where it would be busy). One the user may not write
// either is refused at the start.
TEST(Outputs, ATargetThatCannotBeReplacedIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file and a mount need root to make";
  const std::string d = temp_dir();
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  const std::string shared = d + "/shared", tmp = d + "/tmp";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
  write_file(shared + "/open.gif", "old");
  ASSERT_EQ(chmod((shared + "/open.gif").c_str(), 0666), 0);
  write_file(shared + "/shut.gif", "old");
  ASSERT_EQ(chmod((shared + "/shut.gif").c_str(), 0644), 0);
  const std::string on = recording_of("-on");

  RunResult r = run_quelvorn_as_user({"-on", "--headless", "--record", shared + "/open.gif"}, {"TMPDIR=" + tmp});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(shared + "/open.gif") == on) << "not the whole recording";
  struct stat st {};
  ASSERT_EQ(stat((shared + "/open.gif").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "not written in place";
  r = run_quelvorn_as_user({"-on", "--headless", "--record", shared + "/shut.gif"}, {"TMPDIR=" + tmp});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Permission denied (nor can it be replaced: it is another user's file in a folder with the "
                       "sticky bit)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(shared + "/shut.gif"), "old");
  EXPECT_EQ(files_in(shared), (std::vector<std::string>{"open.gif", "shut.gif"}));
  EXPECT_EQ(files_in(tmp), std::vector<std::string>{});

  write_file(d + "/mounted.gif", "old");
  write_file(d + "/over.gif", "the file mounted over it");
  if (mount((d + "/over.gif").c_str(), (d + "/mounted.gif").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: " << strerror(errno);
  r = run_quelvorn({"-on", "--headless", "--record", d + "/mounted.gif"});
  umount((d + "/mounted.gif").c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(d + "/over.gif") == on) << "the mounted file did not get the recording";
  EXPECT_EQ(read_file(d + "/mounted.gif"), "old");
}

// Runs that write one file in place take turns: each waits, with a word,
// while another holds the file's lock, and the file is one whole recording,
// never two mixed. A signal gives the wait up and leaves the file as it was.
TEST(Outputs, WritesInPlaceTakeTurnsUnderALock) {
  const std::string d = temp_dir();
  const std::string file = in_place_target(d, "x.gif", "old");
  const std::string on = recording_of("-on"), off = recording_of("-off");
  const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);  // another program writing it
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::vector<std::string> env = {"TMPDIR=" + d + "/tmp"};
  const pid_t a = spawn_quelvorn_as_user({"-on", "--headless", "--record", file}, env, d + "/a.out", d + "/a.err");
  const pid_t b = spawn_quelvorn_as_user({"-off", "--headless", "--record", file}, env, d + "/b.out", d + "/b.err");
  const pid_t c = spawn_quelvorn_as_user({"-on", "--headless", "--record", file}, env, d + "/c.out", d + "/c.err");
  const std::string waiting = "quelvorn: " + file + ": waiting for another program that holds a lock on it\n";
  for (const std::string run : {"a", "b", "c"})
    EXPECT_TRUE(wait_until([&] { return read_file(d + "/" + run + ".err") == waiting; }, 10s))
        << run << ": " << read_file(d + "/" + run + ".err");
  kill(c, SIGTERM);
  EXPECT_EQ(wait_exit(c, 5s), 143);
  EXPECT_NE(read_file(d + "/c.err").find(file + ": left as it was: a signal came while it waited"), std::string::npos)
      << read_file(d + "/c.err");
  EXPECT_EQ(read_file(file), "old");
  close(held);
  EXPECT_EQ(wait_exit(a, 10s), 0) << read_file(d + "/a.err");
  EXPECT_EQ(wait_exit(b, 10s), 0) << read_file(d + "/b.err");
  const std::string got = read_file(file);
  EXPECT_TRUE(got == on || got == off) << "not one whole recording (" << got.size() << " bytes)";
  EXPECT_EQ(files_in(d + "/ro"), std::vector<std::string>{"x.gif"});
  EXPECT_EQ(files_in(d + "/tmp"), std::vector<std::string>{}) << "the old contents were left";
}

// An output is written only into the file found at the start: where another
// file, or a link to a file of the user's or to a terminal, took its name
// during the run (the folder is another user's), also while the end waits
// for another program's lock on it, both are left as they are, and the run
// says so with status 4. So for a file written in place and for a FIFO.
TEST(Outputs, AnOutputWritesOnlyTheFileFoundAtTheStart) {
  enum class Put { LINK_TO_OWN, ANOTHER_FILE, LINK_TO_TERMINAL };
  const struct {
    const char* what;
    bool fifo;  // the target a FIFO, written by root; else a file written in place by a user
    Put put;
    bool locked;  // the name changed while the run's end waits for another program's lock
  } cases[] = {{"a file in place, a link put in its name", false, Put::LINK_TO_OWN, false},
               {"a file in place, another file put in its name", false, Put::ANOTHER_FILE, false},
               {"a FIFO, a link to a terminal put in its name", true, Put::LINK_TO_TERMINAL, false},
               {"a file in place, another file put in its name under a lock", false, Put::ANOTHER_FILE, true},
               {"a file in place, a link put in its name under a lock", false, Put::LINK_TO_OWN, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = temp_dir();
    const std::string file = in_place_target(d, "x.gif", "old"), ro = d + "/ro";
    if (c.fifo) {
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    }
    // A file of the user's, and a terminal, which a link may lead to.
    const std::string own = d + "/tmp/own.txt";
    write_file(own, "the user's own");
    ASSERT_EQ(chmod(own.c_str(), 0666), 0);
    int master = -1, slave = -1;
    char tty[128] = {};
    ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
    ASSERT_EQ(mkdir((d + "/sign").c_str(), 0777), 0);
    ASSERT_EQ(chmod((d + "/sign").c_str(), 0777), 0);
    write_file(d + "/in.txt", "1500000 key\n");
    const int held = c.locked ? open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;  // another program writing it
    if (c.locked) {
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    const std::vector<std::string> args =
        c.locked
            ? std::vector<std::string>{"-on", "--headless", "--record", file}
            : std::vector<std::string>{"-sync",     "--headless", "--input", d + "/in.txt", "--max-ticks",
                                       "100000000", "--record",   file,      "--capture",   "1:" + d + "/sign/t.txt"};
    const std::vector<std::string> env = {"TMPDIR=" + d + "/tmp"};
    const pid_t pid = c.fifo ? spawn_quelvorn(args, env, d + "/out", d + "/err")
                             : spawn_quelvorn_as_user(args, env, d + "/out", d + "/err");
    if (c.locked) {
      ASSERT_TRUE(
          wait_until([&] { return read_file(d + "/err").find("holds a lock on it") != std::string::npos; }, 10s))
          << read_file(d + "/err");
    } else {
      ASSERT_TRUE(wait_until([&] { return access((d + "/sign/t.txt").c_str(), F_OK) == 0; }, 10s))
          << read_file(d + "/err");
    }
    kill(pid, SIGSTOP);  // held while the name changes
    chmod(ro.c_str(), 0755);
    ASSERT_EQ(unlink(file.c_str()), 0);
    if (c.put == Put::ANOTHER_FILE) {
      write_file(file, "another file");
      ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(symlink(c.put == Put::LINK_TO_OWN ? own.c_str() : tty, file.c_str()), 0);
    }
    if (geteuid() != 0) chmod(ro.c_str(), 0555);
    kill(pid, SIGCONT);
    if (c.locked) {
      close(held);  // the lock let go: the run's end goes on
    } else {
      kill(pid, SIGTERM);
    }
    EXPECT_EQ(wait_exit(pid, 10s), c.locked ? 4 : 143) << read_file(d + "/err");
    EXPECT_NE(read_file(d + "/err").find(file + ": left as it is: another file or a link took its name during the run"),
              std::string::npos)
        << read_file(d + "/err");
    EXPECT_EQ(read_file(own), "the user's own") << "the recording went through the link";
    if (c.put == Put::ANOTHER_FILE) {
      EXPECT_EQ(read_file(file), "another file");
    }
    int pending = 0;
    EXPECT_EQ(ioctl(master, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0) << "bytes reached the terminal";
    close(slave);
    close(master);
    EXPECT_EQ(files_in(d + "/tmp"), std::vector<std::string>{"own.txt"}) << "the old contents were left";
  }
}

// A copy in place over a longer file leaves the new bytes alone; one that
// fails (a full file system) puts the old contents back, and says so.
TEST(Outputs, ACopyInPlaceEndsWithTheNewFileOrTheOld) {
  const std::string d = temp_dir();
  std::string old(3000000, 'o');  // longer than the recording
  const std::string file = in_place_target(d, "x.gif", old);
  const std::string on = recording_of("-on");
  RunResult r = run_quelvorn_as_user({"-on", "--headless", "--record", file}, {"TMPDIR=" + d + "/tmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file) == on) << "not the recording alone (" << read_file(file).size() << " bytes)";
  EXPECT_EQ(files_in(d + "/tmp"), std::vector<std::string>{});

  if (geteuid() != 0) return;  // a file system of its own needs root to mount
  const std::string small = d + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0555") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << strerror(errno);
  old = std::string(600000, 'o');
  write_file(small + "/x.gif", old);
  chmod((small + "/x.gif").c_str(), 0666);
  r = run_quelvorn_as_user({"-on", "--headless", "--record", small + "/x.gif"}, {"TMPDIR=" + d + "/tmp"});
  const std::string after = read_file(small + "/x.gif");
  umount(small.c_str());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find(small + "/x.gif: No space left on device; left as it was"), std::string::npos) << r.err;
  EXPECT_TRUE(after == old) << "the old contents are not back (" << after.size() << " bytes)";
  EXPECT_EQ(files_in(d + "/tmp"), std::vector<std::string>{});

  // A temporary folder too small for the output, or for the old contents
  // beside it: the file is left as it was, and the message says where the
  // space ran out.
  old = std::string(3000000, 'o');
  write_file(file, old);
  for (const auto& [size, said] :
       {std::pair<std::string, std::string>{"1m", ": No space left on device in " + small +
                                                      ", where the output is kept until it is whole; left as it was"},
        {"4m", ": left as it was: its old contents could not be kept while it is written in place: " + small +
                   "/quelvorn-old.x.gif."}}) {
    SCOPED_TRACE("TMPDIR of " + size);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + size + ",mode=1777").c_str()), 0);
    r = run_quelvorn_as_user({"-on", "--headless", "--record", file}, {"TMPDIR=" + small});
    const std::vector<std::string> left = files_in(small);
    umount(small.c_str());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(file + said), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file) == old) << "the file was changed";
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// A folder that stops taking new files during the run (made read-only):
// the output is not written and nothing is left in it, or, where a file is
// already there, it is written in place; the message says which. A file
// put in its name during the run is not written.
TEST(Outputs, AFolderThatStopsTakingFilesLeavesNothingBehind) {
  enum class There { NONE, FILE, REPLACED };
  for (const There there : {There::NONE, There::FILE, There::REPLACED}) {
    const bool existing = there != There::NONE;
    SCOPED_TRACE(there == There::NONE   ? "a new file"
                 : there == There::FILE ? "a file there"
                                        : "a file there, replaced");
    const std::string d = temp_dir();
    const std::string w = d + "/w", sign = d + "/sign";
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(w.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sign.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sign.c_str(), 0777), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(w.c_str(), 65534, 65534), 0);  // the user's own folder
    }
    if (existing) {
      write_file(w + "/r.gif", "old");
      ASSERT_EQ(chmod((w + "/r.gif").c_str(), 0666), 0);
    }
    write_file(d + "/in.txt", "2000000000 key\n");
    const pid_t pid =
        spawn_quelvorn_as_user({"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000",
                                "--capture", "10:" + sign + "/t.txt", "--record", w + "/r.gif"},
                               {}, d + "/out", d + "/err");
    ASSERT_TRUE(wait_until([&] { return access((sign + "/t.txt").c_str(), F_OK) == 0; }, 10s)) << read_file(d + "/err");
    ASSERT_EQ(chmod(w.c_str(), 0555), 0);
    if (there == There::REPLACED) {  // another file in its name, which the run did not find at the start
      ASSERT_EQ(rename((d + "/in.txt").c_str(), (w + "/r.gif").c_str()), 0);
      ASSERT_EQ(chmod((w + "/r.gif").c_str(), 0666), 0);  // which the user may write
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 5s), 143);
    const std::string err = read_file(d + "/err");
    if (there == There::REPLACED) {
      EXPECT_NE(err.find(w + "/r.gif: not written: its folder no longer takes new files (Permission denied)"),
                std::string::npos)
          << err;
      EXPECT_EQ(err.find("written in place"), std::string::npos) << err;
      EXPECT_EQ(read_file(w + "/r.gif"), "2000000000 key\n") << "the file put in its name was written";
      EXPECT_EQ(files_in(w), std::vector<std::string>{"r.gif"});
    } else if (existing) {
      EXPECT_NE(err.find(w + "/r.gif: its folder no longer takes new files (Permission denied); written in place"),
                std::string::npos)
          << err;
      const std::string gif = read_file(w + "/r.gif");
      EXPECT_TRUE(gif.size() > 6 && gif.compare(0, 6, "GIF89a") == 0 && gif.back() == ';') << "not a whole GIF";
      EXPECT_EQ(files_in(w), std::vector<std::string>{"r.gif"});
    } else {
      EXPECT_NE(err.find(w + "/r.gif: not written: its folder no longer takes new files (Permission denied)"),
                std::string::npos)
          << err;
      EXPECT_EQ(files_in(w), std::vector<std::string>{}) << "a temporary file was left";
    }
    chmod(w.c_str(), 0755);
  }
}

// Where a file with no name cannot be given one (no /proc, as in some
// containers; file systems without O_TMPFILE), outputs take a temporary
// name beside their target (".NAME.XXXXXX"), and nothing is left of it:
// after a whole run, a run that showed no graphics, an end at once.
TEST(Outputs, WithoutProcOutputsTakeTemporaryNamesAndLeaveNone) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace without /proc needs root";
  const std::string d = temp_dir();
  const auto without_proc = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "-m", "--propagation", "private", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"", QUELVORN_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return spawn_program("unshare", all, {}, d + "/out", d + "/err");
  };
  if (wait_exit(without_proc({"--help"}), 10s) != 0)  // no mount namespace, or a sanitizer's runtime that needs /proc
    GTEST_SKIP() << "the program cannot run without /proc here: " << read_file(d + "/err");
  const std::string on = recording_of("-on");
  ASSERT_EQ(mkdir((d + "/o").c_str(), 0755), 0);
  EXPECT_EQ(wait_exit(without_proc({"-on", "--headless", "--record", d + "/o/r.gif"}), 30s), 0)
      << read_file(d + "/err");
  EXPECT_TRUE(read_file(d + "/o/r.gif") == on);
  EXPECT_EQ(wait_exit(without_proc({"--headless", "--record", d + "/o/none.gif"}), 30s), 4) << read_file(d + "/err");
  EXPECT_EQ(files_in(d + "/o"), std::vector<std::string>{"r.gif"}) << "a temporary file was left";

  write_file(d + "/in.txt", "2000000000 key\n");
  const pid_t pid = without_proc(
      {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000", "--record", d + "/o/s.gif"});
  std::vector<std::string> temp;
  EXPECT_TRUE(wait_until([&] { return !(temp = names_in(d + "/o", ".s.gif.")).empty(); }, 10s));
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_EQ(temp[0].size(), std::string(".s.gif.XXXXXX").size()) << temp[0];
  kill(pid, SIGINT);
  kill(pid, SIGINT);  // at once, the second before the first is taken or during the end
  EXPECT_EQ(wait_exit(pid, 5s), 130);
  const std::vector<std::string> left = files_in(d + "/o");
  EXPECT_TRUE(left == std::vector<std::string>{"r.gif"} || left == (std::vector<std::string>{"r.gif", "s.gif"}))
      << "a temporary file was left: " << left.back();
}

// Where the file system makes no unnamed files (O_TMPFILE refused, as vfat
// and many FUSE file systems do; a stand-in preloaded here), outputs take a
// temporary name beside their target, and are whole with nothing left.
TEST(Outputs, WhereAFileSystemMakesNoUnnamedFilesOutputsTakeTemporaryNames) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
  const std::string d = temp_dir();
  const std::string on = recording_of("-on");
  ASSERT_EQ(mkdir((d + "/o").c_str(), 0755), 0);
  const RunResult r =
      run_quelvorn({"-on", "--headless", "--record", d + "/o/r.gif", "--capture", "end:" + d + "/o/e.txt"},
                   {std::string("LD_PRELOAD=") + QUELVORN_NO_TMPFILE});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(d + "/o/r.gif") == on);
  EXPECT_NE(read_file(d + "/o/e.txt"), "");
  EXPECT_EQ(files_in(d + "/o"), (std::vector<std::string>{"e.txt", "r.gif"})) << "a temporary file was left";
}

// Memory that runs out at the plot's picture (a stand-in preloaded here,
// refusing allocations of its size): the plot is not made, the message says
// it was memory, the status is 4, and the run's other outputs are whole.
TEST(Outputs, APlotWithoutMemoryForItsPictureSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
#endif
  const std::string d = temp_dir();
  const RunResult r = run_quelvorn({"-on", "--headless", "--plot", d + "/p.png", "--capture", "end:" + d + "/e.txt"},
                                   {std::string("LD_PRELOAD=") + QUELVORN_NO_BIG_ALLOC});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("quelvorn: " + d + "/p.png: Cannot allocate memory: the plot could not be written in full\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(files_in(d), std::vector<std::string>{"e.txt"});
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

// A target named through standard output (/dev/stdout, /dev/fd/1) when
// standard output was closed at the start, where /dev/null stands in, is
// refused: the output would go nowhere and the run say it was written. With
// standard output open on /dev/null, and /dev/null named itself, it goes.
TEST(Outputs, AnOutputThroughAClosedStandardOutputIsRefused) {
  const std::string d = temp_dir();
  ASSERT_EQ(symlink("/dev/stdout", (d + "/stdout.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/fd/1", (d + "/fd1.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/null.gif").c_str()), 0);
  const struct {
    const char* link;
    bool closed;  // standard output closed, else open on /dev/null
    bool refused;
  } cases[] = {{"stdout.gif", true, true},
               {"fd1.gif", true, true},
               {"null.gif", true, false},
               {"stdout.gif", false, false},
               {"fd1.gif", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.closed ? ", standard output closed" : ", standard output /dev/null"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (c.closed)
      posix_spawn_file_actions_addclose(&fa, 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string target = d + "/" + c.link;
    const char* argv[] = {QUELVORN_BIN, "-on", "--headless", "--record", target.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUELVORN_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    const int status = wait_exit(pid, 30s);
    const std::string err = read_file(d + "/err");
    if (c.refused) {
      EXPECT_EQ(status, 2) << err;
      EXPECT_NE(err.find(target + ": is standard output, which was closed when the program started"), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(files_in(d), (std::vector<std::string>{"err", "fd1.gif", "null.gif", "stdout.gif"}));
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
