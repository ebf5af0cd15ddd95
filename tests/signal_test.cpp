// Signals and the terminal: a run ends in order, with the status a shell
// expects, and a key typed on the terminal is waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support.h"

extern char** environ;

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Signals, EndTheRunInOrderWithTheShellsStatus) {
  const struct {
    int sig;
    int status;
    const char* message;
  } cases[] = {{SIGINT, 130, "quelvorn: interrupted\n"},
               {SIGTERM, 143, "quelvorn: terminated\n"},
               {SIGHUP, 129, "quelvorn: hung up\n"},
               {SIGQUIT, 131, "quelvorn: quit\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    const std::string d = temp_dir();
    // Hours of virtual ticks: the run is still going when the signal comes.
    write_file(d + "/in.txt", "2000000000 key\n");
    const pid_t pid =
        spawn_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000", "--capture",
                        "10:" + d + "/running.txt", "--capture", "end:" + d + "/end.txt", "--record", d + "/r.gif"},
                       {}, d + "/out", d + "/err");
    // The capture of tick 10 is in place once the SHIFT test runs.
    if (!wait_until([&] { return access((d + "/running.txt").c_str(), F_OK) == 0; }, 5s)) {
      kill(pid, SIGKILL);  // nothing of a failed test stays running
      waitpid(pid, nullptr, 0);
      FAIL() << "the run did not start: " << read_file(d + "/err");
    }
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid, 2s), c.status);
    EXPECT_EQ(read_file(d + "/err"), c.message);
    // Ended in order: the end capture shows the running test, the recording
    // is whole and nothing else is left.
    EXPECT_NE(txt_row(d + "/end.txt", 3).find('%'), std::string::npos) << read_file(d + "/end.txt");
    EXPECT_EQ(read_file(d + "/r.gif").substr(0, 6), "GIF89a");
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"end.txt", "err", "in.txt", "out", "r.gif", "running.txt"}));
  }
}

// A signal at any moment of the start-up, the recording's temporary file
// being made and its writer's threads starting among them, leaves nothing
// behind. The moments are spread over the first milliseconds of the run;
// whatever moment each hits, the outcome asked is the same, so the test
// cannot pass or fail by timing, only find a moment that leaves a file.
TEST(Signals, AtAnyMomentOfTheStartNothingIsLeftBehind) {
  for (int i = 0; i < 40; ++i) {
    const std::string d = temp_dir();
    const pid_t pid = spawn_quelvorn({"-on", "--headless", "--record", d + "/r.webp"}, {}, d + "/out", d + "/err");
    std::this_thread::sleep_for(microseconds(150 * i));
    kill(pid, i % 2 ? SIGINT : SIGQUIT);
    const int status = wait_exit(pid, 5s);
    SCOPED_TRACE("after " + std::to_string(150 * i) + " us: status " + std::to_string(status));
    // Nothing, or (a signal taken at a wait point ends the run in order) a
    // whole recording: its RIFF header gives its own size.
    const std::vector<std::string> left = names_in(d);
    const std::string webp = read_file(d + "/r.webp");
    const bool whole = webp.size() > 12 && webp.compare(8, 4, "WEBP") == 0 &&
                       (uint8_t(webp[4]) | uint8_t(webp[5]) << 8 | uint8_t(webp[6]) << 16 |
                        uint32_t(uint8_t(webp[7])) << 24) == webp.size() - 8;
    if (whole)
      EXPECT_EQ(left, (std::vector<std::string>{"err", "out", "r.webp"}));
    else
      EXPECT_EQ(left, (std::vector<std::string>{"err", "out"})) << read_file(d + "/err");
  }
}

// A signal ends every wait of an output with its own status and word: a
// FIFO no program reads (at the end and during the run, said while it
// waits), a reader that takes nothing more, another program's lock on a
// file written in place (left as it was). Never "Interrupted system call".
TEST(Signals, EndEveryWaitOfAnOutputWithTheirOwnStatus) {
  const struct {
    int sig;
    const char* word;
  } signals[] = {{SIGINT, "interrupted"}, {SIGTERM, "terminated"}, {SIGHUP, "hung up"}, {SIGQUIT, "quit"}};
  const char* waits[] = {"no reader at the end", "no reader during the run", "a reader that takes nothing",
                         "another program's lock"};
  for (const char* wait : waits)
    for (const auto& s : signals) {
      const std::string what = wait;
      SCOPED_TRACE(what + ", " + strsignal(s.sig));
      const std::string d = temp_dir();
      ASSERT_EQ(chmod(d.c_str(), 0755), 0);
      const std::string fifo = d + "/f.png", err = d + "/err", ro = d + "/ro", file = ro + "/x.gif";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      write_file(d + "/in.txt", "2000000000 key\n");
      int held = -1, queued = 0;
      std::function<bool()> sign = [&] {
        return read_file(err) == "quelvorn: " + fifo + ": waiting for a program to read it\n";
      };
      pid_t pid = -1;
      if (what == "no reader at the end") {
        pid = spawn_quelvorn({"-on", "--headless", "--capture", "end:" + fifo}, {}, d + "/out", err);
      } else if (what == "no reader during the run") {
        pid = spawn_quelvorn(
            {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000", "--capture", "10:" + fifo},
            {}, d + "/out", err);
      } else if (what == "a reader that takes nothing") {
        const std::string gif = d + "/f.gif";
        ASSERT_EQ(mkfifo(gif.c_str(), 0666), 0);
        held = open(gif.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        pid = spawn_quelvorn({"-on", "--headless", "--record", gif}, {}, d + "/out", err);
        sign = [&] {  // the FIFO full, and nothing more taken
          return ioctl(held, FIONREAD, &queued) == 0 && queued > 0 && queued == fcntl(held, F_GETPIPE_SZ);
        };
      } else {
        ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
        write_file(file, "old");
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        if (geteuid() != 0) {
          ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
        }
        held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        pid = spawn_quelvorn_as_user({"-on", "--headless", "--record", file}, {}, d + "/out", err);
        sign = [&] {
          return read_file(err) == "quelvorn: " + file + ": waiting for another program that holds a lock on it\n";
        };
      }
      if (!wait_until(sign, 10s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "no sign of the wait: " << read_file(err);
      }
      kill(pid, s.sig);
      // At once, well before the grace time would end it: a signal that
      // comes just before a wait begins must end it too.
      EXPECT_EQ(wait_exit(pid, 1500ms), 128 + s.sig) << read_file(err);
      const std::string said = read_file(err);
      EXPECT_NE(said.find(std::string("quelvorn: ") + s.word + "\n"), std::string::npos) << said;
      EXPECT_EQ(said.find("Interrupted system call"), std::string::npos) << said;
      if (what == "another program's lock") {
        EXPECT_EQ(read_file(file), "old");
      }
      if (what == "a reader that takes nothing") {
        // What the reader was left with: the FIFO's fill, to the byte.
        EXPECT_NE(said.find("its reader got only " + std::to_string(queued) + " of "), std::string::npos) << said;
      }
      if (held >= 0) close(held);
    }
}

// A second signal ends an end that is stuck (the recording going into a
// FIFO whose reader takes nothing more) at once, with the first signal's
// status, and says what the reader was left with.
TEST(Signals, ASecondSignalEndsAStuckEndAtOnce) {
  const std::string d = temp_dir();
  const std::string gif = d + "/f.gif";
  ASSERT_EQ(mkfifo(gif.c_str(), 0600), 0);
  const int reader = open(gif.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  write_file(d + "/in.txt", "30 key\n2000000000 key\n");  // -on played, then waiting for a key
  const pid_t pid =
      spawn_quelvorn({"-on", "-wait", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000", "--capture",
                      "500:" + d + "/t.txt", "--record", gif, "--capture", "end:" + d + "/end.png"},
                     {}, d + "/out", d + "/err");
  ASSERT_TRUE(wait_until([&] { return access((d + "/t.txt").c_str(), F_OK) == 0; }, 5s)) << read_file(d + "/err");
  kill(pid, SIGTERM);  // taken at the next wait point: the end begins, and sticks in the FIFO
  int queued = 0;
  EXPECT_TRUE(wait_until(
      [&] { return ioctl(reader, FIONREAD, &queued) == 0 && queued > 0 && queued == fcntl(reader, F_GETPIPE_SZ); },
      5s));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 1s), 143);
  EXPECT_EQ(read_file(d + "/err"),
            "quelvorn: terminated\nquelvorn: " + gif + ": its reader got only part of the output\n");
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"end.png", "err", "f.gif", "in.txt", "out", "t.txt"}));
  close(reader);
}

// A second signal at any moment of a copy in place never takes the old file
// without a word: the file is left as it was, or whole and new, or the run
// names what is left of it and where its old contents are, whole. The
// moments are spread from the sign that the copy begins (the file written,
// which its time of change shows); whatever moment each hits, the outcome
// asked is the same.
TEST(Signals, ASecondSignalDuringACopyInPlaceNamesWhatIsLeft) {
  std::string old(1 << 20, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = char(i * 2654435761u >> 13);
  std::string caught;  // the moments that found the copy under way, in us
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("the second signal " + std::to_string(100 * i) + " us after the sign");
    const std::string d = temp_dir();
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    const std::string ro = d + "/ro", file = ro + "/x.gif", tmp = d + "/tmp";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    write_file(file, old);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
    if (geteuid() != 0) {
      ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    }
    write_file(d + "/in.txt", "30 key\n2000000000 key\n");
    ASSERT_EQ(chmod((d + "/in.txt").c_str(), 0644), 0);
    const std::string sign = tmp + "/t.txt";
    const pid_t pid = spawn_quelvorn_as_user({"-on", "-wait", "--headless", "--input", d + "/in.txt", "--max-ticks",
                                              "2000000000", "--capture", "500:" + sign, "--record", file},
                                             {"TMPDIR=" + tmp}, d + "/out", d + "/err");
    ASSERT_TRUE(wait_until([&] { return access(sign.c_str(), F_OK) == 0; }, 10s)) << read_file(d + "/err");
    kill(pid, SIGINT);
    const auto end = std::chrono::steady_clock::now() + 5s;
    struct stat st {};
    while (stat(file.c_str(), &st) == 0 && st.st_mtim.tv_sec == long_ago[1].tv_sec &&
           std::chrono::steady_clock::now() < end) {
    }
    EXPECT_NE(st.st_mtim.tv_sec, long_ago[1].tv_sec) << "the file was never written";
    std::this_thread::sleep_for(microseconds(100 * i));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid, 5s), 130);
    const std::string err = read_file(d + "/err"), now = read_file(file);
    const std::string word = "is left partial, as it was being written in place; its old contents are in ";
    const size_t at = err.find(word);
    std::vector<std::string> left = names_in(tmp);
    left.erase(std::remove(left.begin(), left.end(), "t.txt"), left.end());
    if (at != std::string::npos) {
      caught += " " + std::to_string(100 * i);
      const std::string kept = err.substr(at + word.size(), err.find('\n', at) - at - word.size());
      EXPECT_TRUE(read_file(kept) == old) << "the old contents named are not whole: " << kept;
      EXPECT_EQ(left, std::vector<std::string>{kept.substr(tmp.size() + 1)});
    } else {
      EXPECT_TRUE(now == old || (now.compare(0, 6, "GIF89a") == 0 && now.back() == ';'))
          << "the file is neither the old one nor a whole recording, and nothing said so: " << err;
      EXPECT_EQ(left, std::vector<std::string>{}) << err;
    }
    EXPECT_EQ(names_in(ro), std::vector<std::string>{"x.gif"});
  }
  std::printf("[ moments ] the copy under way at:%s\n", caught.c_str());
}

// The start-up failure report waits for one key from the terminal, with
// the terminal's line editing and echo off, and leaves its modes as they
// were however the wait ends: a key, or a signal.
TEST(Terminal, TheGraphicsFailureWaitsForAKey) {
  const struct {
    int sig;  // 0: a key ends the wait
    int status;
  } cases[] = {{0, 1}, {SIGINT, 130}, {SIGQUIT, 131}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig ? strsignal(c.sig) : "a key");
    const std::string d = temp_dir();
    const std::string gif = d + "/r.gif";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      execl(QUELVORN_BIN, QUELVORN_BIN, "-on", "--record", gif.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string seen;
    const auto end = steady_clock::now() + 5s;
    while (seen.find("Press any key to halt:") == std::string::npos && steady_clock::now() < end) {
      char buf[256];
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(master, &fds);
      timeval tv{0, 20000};
      if (select(master + 1, &fds, nullptr, nullptr, &tv) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
      }
    }
    ASSERT_NE(seen.find("Graphics error: Graphics hardware not detected"), std::string::npos) << seen;
    ASSERT_NE(seen.find("Press any key to halt:"), std::string::npos) << seen;
    // Raw while it waits: the program has turned line editing off.
    termios during{};
    EXPECT_TRUE(
        wait_until([&] { return tcgetattr(master, &during) == 0 && (during.c_lflag & (ICANON | ECHO)) == 0; }, 2s));
    if (c.sig == 0) {
      std::this_thread::sleep_for(300ms);  // still waiting a while later
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "it did not wait for the key";
      ASSERT_EQ(write(master, "x", 1), 1);
    } else {
      // At once, as the terminal goes raw: a signal that comes before the
      // read begins must end the wait too, well before the grace alarm.
      kill(pid, c.sig);
    }
    EXPECT_EQ(wait_exit(pid, c.sig ? 1500ms : 2s), c.status);
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    // A new terminal echoes and edits lines; so must it after the run.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << "the terminal was left changed";
    EXPECT_EQ(names_in(d), std::vector<std::string>{}) << "the recording's temporary file was left";
    close(master);
  }
}

// Standard output to a reader that takes nothing more (a full pipe): the
// run waits in the write as any program does, and a signal ends it with
// its own status and word, the recording whole, the lost text said as cut
// short by the signal, never as a write error.
TEST(Signals, EndAWriteOfStandardOutputThatWaitsForItsReader) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string d = temp_dir();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Filled, then left blocking for the program: its first line waits.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string gif = d + "/r.gif";
    const char* argv[] = {QUELVORN_BIN, "-on", "--headless", "--record", gif.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUELVORN_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // The kernel's sign: it waits in a write of descriptor 1.
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
          return !call.empty() && atol(call.c_str()) == SYS_write && call.compare(call.find(' '), 5, " 0x1 ") == 0;
        },
        10s));
    kill(pid, sig);
    EXPECT_EQ(wait_exit(pid, 10s), 128 + sig) << read_file(d + "/err");
    close(fds[0]);
    const std::string err = read_file(d + "/err");
    EXPECT_NE(err.find(std::string("quelvorn: ") + (sig == SIGTERM ? "terminated" : "interrupted")), std::string::npos)
        << err;
    EXPECT_NE(err.find("quelvorn: standard output: a signal came while it waited for its reader to take more"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Interrupted system call"), std::string::npos) << err;
    EXPECT_EQ(err.find("write error"), std::string::npos) << err;
    const std::string got = read_file(gif);
    EXPECT_TRUE(got.size() > 6 && got.compare(0, 6, "GIF89a") == 0 && got.back() == ';') << "not a whole GIF";
  }
}

}  // namespace
