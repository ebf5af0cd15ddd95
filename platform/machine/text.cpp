// text.cpp - the 80x25 text screen, as the console library and DOS write it.
//
// Text is Shift-JIS. A double-byte character takes two cells; one that would
// start in the last column goes to the next row instead. Writing into either
// half of a double-byte character blanks its other half. After the last
// column the cursor goes on at the start of the next row; below the last row
// the screen scrolls up one row.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sjis.h"

namespace pc98 {

namespace {

// A cell takes a new value; the screen's version moves only if it changed.
void set_cell(Screen& s, TextCell& cell, TextCell value) {
  if (cell == value) return;
  cell = value;
  touch_text(s);
}

void scroll_if_below(Machine& m) {
  while (m.text_y >= TEXT_ROWS) {
    touch_text(m.screen);
    for (int r = 1; r < TEXT_ROWS; ++r)
      for (int c = 0; c < TEXT_COLS; ++c) m.screen.text[r - 1][c] = m.screen.text[r][c];
    for (auto& cell : m.screen.text[TEXT_ROWS - 1]) cell = TextCell{};
    --m.text_y;
  }
}

void next_row(Machine& m, bool to_column_1) {
  if (to_column_1) m.text_x = 0;
  ++m.text_y;
  scroll_if_below(m);
}

// Blanks the other half of a double-byte character whose cell at x is about
// to be overwritten.
void break_pair(Screen& s, TextCell* row, int x) {
  if (row[x].half == 1 && x + 1 < TEXT_COLS) set_cell(s, row[x + 1], TextCell{});
  if (row[x].half == 2 && x > 0) set_cell(s, row[x - 1], TextCell{});
}

void put_cell(Machine& m, uint16_t code, bool wide) {
  if (wide && m.text_x == TEXT_COLS - 1) next_row(m, true);
  TextCell* row = m.screen.text[m.text_y];
  const int x = m.text_x;
  break_pair(m.screen, row, x);
  if (wide) {
    break_pair(m.screen, row, x + 1);
    set_cell(m.screen, row[x], TextCell{code, 1});
    set_cell(m.screen, row[x + 1], TextCell{0, 2});
    m.text_x += 2;
  } else {
    set_cell(m.screen, row[x], TextCell{code, 0});
    m.text_x += 1;
  }
  if (m.text_x >= TEXT_COLS) next_row(m, true);
}

}  // namespace

std::string format_text(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, ap);
  big.resize(size_t(n));
  return big;
}

void text_write(Machine& m, const char* sjis, bool dos) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(sjis); *p; ++p) {
    const uint8_t b = *p;
    if (b == '\n') {
      next_row(m, dos);
    } else if (b == '\r') {
      m.text_x = 0;
    } else if (b == '\b') {
      if (m.text_x > 0) --m.text_x;
    } else if (b == '\t') {
      do put_cell(m, ' ', false);
      while (m.text_x % 8 != 0);
    } else if (b < 0x20 || b == 0x7F) {
      // Other control codes show nothing.
    } else if (sjis_lead(b) && sjis_trail(p[1])) {
      put_cell(m, uint16_t(b << 8 | p[1]), true);
      ++p;
    } else {
      put_cell(m, b, false);
    }
  }
}

void clear_text(Machine& m) {
  for (auto& row : m.screen.text)
    for (auto& cell : row) cell = TextCell{};
  touch_text(m.screen);
  m.text_x = m.text_y = 0;
}

}  // namespace pc98
