// Signals and the terminal: a run ends in order, with the status a shell
// expects, and a key typed on the terminal is waited for.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support.h"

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

}  // namespace
