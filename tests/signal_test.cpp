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

// Waits until `file` holds `text`.
bool wait_for_text(const std::string& file, const std::string& text, milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Signals, EndTheRunInOrderWithTheShellsStatus) {
  const struct {
    int sig;
    int status;
    const char* message;
  } cases[] = {{SIGINT, 130, "quelvorn: interrupted\n"},
               {SIGTERM, 143, "quelvorn: terminated\n"},
               {SIGHUP, 129, "quelvorn: hung up\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    const std::string d = temp_dir();
    // Hours of virtual ticks: the run is still going when the signal comes.
    write_file(d + "/in.txt", "2000000000 key\n");
    const pid_t pid = spawn_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "2000000000",
                                      "--capture", "end:" + d + "/end.txt"},
                                     {}, d + "/out", d + "/err");
    if (!wait_for_text(d + "/out", "Initializing", 5s)) {
      kill(pid, SIGKILL);  // nothing of a failed test stays running
      waitpid(pid, nullptr, 0);
      FAIL() << "the run did not start: " << read_file(d + "/err");
    }
    std::this_thread::sleep_for(50ms);
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid, 2s), c.status);
    EXPECT_EQ(read_file(d + "/err"), c.message);
    // Ended in order: the end capture shows the running test.
    EXPECT_NE(txt_row(d + "/end.txt", 3).find('%'), std::string::npos) << read_file(d + "/end.txt");
  }
}

// The start-up failure report waits for one key from the terminal, and
// leaves the terminal's modes as they were.
TEST(Terminal, TheGraphicsFailureWaitsForAKey) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    execl(QUELVORN_BIN, QUELVORN_BIN, "-on", static_cast<char*>(nullptr));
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
  // Still waiting a while later.
  std::this_thread::sleep_for(300ms);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "it did not wait for the key";
  ASSERT_EQ(write(master, "x", 1), 1);
  EXPECT_EQ(wait_exit(pid, 2s), 1);
  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  // A new terminal echoes and edits lines; so must it after the run.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << "the terminal was left changed";
  close(master);
}

}  // namespace
