// keyboard.cpp - kbhit, getch and the BIOS shift-status byte.
//
// Keystrokes wait in the machine's queue, filled by the front-end. Before
// graphics are open (the start-up failure report) getch reads one key from
// the terminal instead, if standard input is one.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine.h"

namespace {

int terminal_key() {
  pc98::leave_early_phase();  // a signal must find the terminal restored
  if (!isatty(STDIN_FILENO)) return 0;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  termios raw = saved;
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  unsigned char ch = 0;
  while (read(STDIN_FILENO, &ch, 1) < 0 && errno == EINTR) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);  // the terminal as it was, should a signal end the run
    pc98::check_signals();
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return ch;
}

}  // namespace

int kbhit() {
  pc98::check_signals();
  auto& m = pc98::machine();
  if (!m.graph_open) return 0;
  pc98::frontend().poll();
  return m.keys.empty() ? 0 : 1;
}

int getch() {
  pc98::check_signals();
  auto& m = pc98::machine();
  if (!m.graph_open) return terminal_key();
  pc98::frontend().poll();
  if (m.keys.empty()) pc98::frontend().wait_key();
  int code = m.keys.front();
  m.keys.pop_front();
  return code;
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  if (segment == SEG_BIOS && offset == OFF_SHIFT_STATUS) {
    pc98::frontend().poll();
    return pc98::machine().shift_status;
  }
  const uint8_t* p = MK_FP(segment, offset);
  return p ? *p : 0;
}
