// machine.h - the inside of the PC-9801 layer: the state that the services
// of pc98.h act on, and the work they do on it. The run's owner (run.h)
// holds the one machine of a run; everything here takes it by reference.
//
// Threads: everything here belongs to the main thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  bool operator==(const TextCell&) const = default;
};

// What a person can see: planes, palette and text. Copied whole for the
// captures and the recording.
struct Screen {
  uint8_t vram[PLANE_COUNT][PLANE_BYTES] = {};
  uint8_t palette[COLOR_COUNT][3] = {};  // levels 0..15
  TextCell text[TEXT_ROWS][TEXT_COLS];
  // Count up whenever the screen may have changed (`version`), and which
  // part: a plane (a pointer to it handed out, a line drawn), the text (a
  // cell changed). Readers that saw the counts last need not compare again.
  uint64_t version = 0;
  uint64_t plane_version[PLANE_COUNT] = {};
  uint64_t text_version = 0;
};

// Marks plane `p` (or every plane, for -1) or the text as possibly changed.
inline void touch_planes(Screen& s, int p = -1) {
  ++s.version;
  for (int k = 0; k < PLANE_COUNT; ++k)
    if (p < 0 || k == p) ++s.plane_version[k];
}
inline void touch_text(Screen& s) {
  ++s.version;
  ++s.text_version;
}

// The keyboard: keystrokes waiting for getch, and the BIOS shift-status
// byte at 0040:013A (bit 0 is SHIFT). Key codes as frontend.h gives them.
struct Keyboard {
  std::deque<int> queue;
  uint8_t shift_status = 0;
  int shift_read = -1;  // the byte as the program last read it (peekb), or -1
};

inline void key_pressed(Keyboard& k, int code) { k.queue.push_back(code); }
inline void set_shift(Keyboard& k, bool down) {
  k.shift_status = uint8_t(down ? (k.shift_status | 1) : (k.shift_status & ~1));
}
inline size_t keys_waiting(const Keyboard& k) { return k.queue.size(); }
inline bool shift_down(const Keyboard& k) { return k.shift_status & 1; }

struct Machine {
  Screen screen;
  Keyboard keyboard;
  bool driver_registered = false;  // registerbgidriver took the PC-9801 driver
  bool graph_open = false;
  int graph_result = grOk;
  int color = 15;
  int cur_x = 0, cur_y = 0;    // graphics current position
  int text_x = 0, text_y = 0;  // text cursor, 0-based
};

// Colour index of a pixel from its plane bits: p0 + 2*p2 + 4*p1 + 8*p3.
inline int color_index(int p0, int p1, int p2, int p3) { return p0 | p2 << 1 | p1 << 2 | p3 << 3; }
// The bit that colour index `color` sets in plane `plane`.
inline int plane_bit(int color, int plane) {
  static constexpr int kBit[PLANE_COUNT] = {0, 2, 1, 3};
  return color >> kBit[plane] & 1;
}

// --- The graphics interface's work (graphics.cpp) ---------------------------
// The screen as initgraph leaves it: planes clear, the power-on palette, no
// text, the drawing colour 15.
void open_screen(Machine& m);
// A line from (x0, y0) to (x1, y1) in the drawing colour, both ends drawn,
// clipped to the screen.
void draw_line(Machine& m, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
void clear_planes(Machine& m);
void set_palette_entry(Screen& s, int color, int red, int green, int blue);
// Plane memory at a segment (SEG_PLANE0..3), marked as written; null for any
// other segment or an offset past the plane.
uint8_t* plane_at(Screen& s, uint16_t segment, uint16_t offset);
const char* graphics_error_message(int errorcode);

// --- The text screen (text.cpp) -----------------------------------------------
// Text output at the cursor. With `dos` set, "\n" is a line end (column 1
// of the next row), as DOS writes it; otherwise it moves one row down in the
// same column, as cprintf does.
void text_write(Machine& m, const char* sjis, bool dos);
void clear_text(Machine& m);
// printf's text for `format` and its arguments.
std::string format_text(const char* format, va_list ap);

}  // namespace pc98
