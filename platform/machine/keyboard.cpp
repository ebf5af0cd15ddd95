// keyboard.cpp - kbhit, getch and the BIOS shift-status byte, over the
// keystroke queue that the front-ends fill.
//
// Before graphics are open (the start-up failure report) getch reads one
// key from the terminal instead, if standard input is one.
#include "platform/machine/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/core.h"

namespace pc98 {

namespace {

Keyboard& keys() { return machine().keyboard; }

int terminal_key() {
  leave_early_phase();  // a signal must find the terminal restored
  if (!isatty(STDIN_FILENO)) return 0;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  termios raw = saved;
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  {
    SignalsHeld held;  // an end at once from here on puts the modes back
    restore_terminal_at_end(&saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  unsigned char ch = 0;
  while (read(STDIN_FILENO, &ch, 1) < 0 && errno == EINTR) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);  // the terminal as it was, should a signal end the run
    check_signals();
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  SignalsHeld held;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  restore_terminal_at_end(nullptr);
  return ch;
}

}  // namespace

void key_pressed(int code) { keys().queue.push_back(code); }
void set_shift(bool down) {
  uint8_t& status = keys().shift_status;
  status = uint8_t(down ? (status | 1) : (status & ~1));
}
size_t keys_waiting() { return keys().queue.size(); }
bool shift_down() { return keys().shift_status & 1; }

}  // namespace pc98

int kbhit() {
  pc98::check_signals();
  if (!pc98::machine().graph_open) return 0;
  if (!pc98::keys().queue.empty()) return 1;
  // A scripted run whose script is used up: the key polled for never comes.
  if (pc98::core().input_used_up()) pc98::core().halt(3, "kbhit polls for a key, and the input script has none left");
  return 0;
}

int getch() {
  pc98::check_signals();
  if (!pc98::machine().graph_open) return pc98::terminal_key();
  pc98::core().wait(pc98::Until::KEY);
  std::deque<int>& queue = pc98::keys().queue;
  const int code = queue.front();
  queue.pop_front();
  return code;
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  if (segment == SEG_BIOS && offset == OFF_SHIFT_STATUS) {
    pc98::Keyboard& k = pc98::keys();
    k.shift_read = k.shift_status;
    return k.shift_status;
  }
  const uint8_t* p = MK_FP(segment, offset);
  return p ? *p : 0;
}
