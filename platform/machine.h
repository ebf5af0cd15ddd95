// machine.h - the inside of the PC-9801 layer: the state that the services
// of pc98.h act on, and the front-end that drives the clock and the input.
//
// Threads: everything here belongs to the main thread, except the timer
// (timer.cpp), whose handler runs on the timer thread of a real clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/pc98.h"

namespace pc98 {

// One cell of the text screen. A double-byte character fills a lead cell
// (`code` = its two Shift-JIS bytes, `half` = 1) and the cell to its right
// (`half` = 2, no code of its own).
struct TextCell {
  uint16_t code = ' ';
  uint8_t half = 0;
  uint8_t unused = 0;  // no padding: screens compare byte for byte
};

// What a person can see: planes, palette and text. Copied whole for the
// captures and the recording.
struct Screen {
  uint8_t vram[PLANE_COUNT][PLANE_BYTES] = {};
  uint8_t palette[COLOR_COUNT][3] = {};  // levels 0..15
  TextCell text[TEXT_ROWS][TEXT_COLS];
};

struct Machine {
  Screen screen;
  bool graph_open = false;
  bool graph_closed = false;   // closegraph ended the graphics the program opened
  int graph_result = grOk;
  int color = 15;
  int cur_x = 0, cur_y = 0;    // graphics current position
  int text_x = 0, text_y = 0;  // text cursor, 0-based
  std::deque<int> keys;        // keystrokes waiting for getch
  uint8_t shift_status = 0;    // the BIOS byte at 0040:013A
};

Machine& machine();

// Colour index of a pixel from its plane bits: p0 + 2*p2 + 4*p1 + 8*p3.
inline int color_index(int p0, int p1, int p2, int p3) { return p0 | p2 << 1 | p1 << 2 | p3 << 3; }
// The bit that colour index `color` sets in plane `plane`.
inline int plane_bit(int color, int plane) {
  static constexpr int kBit[PLANE_COUNT] = {0, 2, 1, 3};
  return color >> kBit[plane] & 1;
}

// The front-end: the clock and where the input comes from.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // initgraph: false, with a reason, when no screen can be had.
  virtual bool open(std::string* why) = 0;
  virtual void close() = 0;
  // Takes in whatever input has arrived, without waiting.
  virtual void poll() = 0;
  // The pass wait point.
  virtual void wait_change() = 0;
  // Until a keystroke is waiting.
  virtual void wait_key() = 0;
  // Until the timer's pending interval has run out.
  virtual void wait_tick() = 0;
  // Stops the clock for good; no tick comes after it.
  virtual void stop_clock() {}
};

Frontend& frontend();
void set_frontend(std::unique_ptr<Frontend> f);

// Text output. With `dos` set, "\n" is a line end (column 1 of the next
// row), as DOS writes it; otherwise it moves one row down in the same column,
// as cprintf does.
void text_write(const char* sjis, bool dos);

// Ends the run in order, from any wait of the main thread: the tick stopped,
// the captures taken, the recording closed, the window closed; then `message`
// (if any) on standard error and exit with `status`.
[[noreturn]] void halt(int status, const char* message);

// Asked for at every wait: a signal that ends the run (Ctrl-C, SIGTERM,
// SIGHUP).
void check_signals();
// Graphics are opening: from now on a signal ends the run at a wait, in
// order, instead of at once.
void leave_early_phase();

}  // namespace pc98
