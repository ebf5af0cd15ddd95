// text.cpp - the 80x25 text screen (console library) and DOS standard output.
//
// Text is Shift-JIS. A double-byte character takes two cells; one that would
// start in the last column goes to the next row instead. Writing into either
// half of a double-byte character blanks its other half. After the last
// column the cursor goes on at the start of the next row; below the last row
// the screen scrolls up one row.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/core.h"
#include "platform/machine/console.h"
#include "platform/machine/sjis.h"

namespace pc98 {

namespace {

// A cell takes a new value; the screen's version moves only if it changed.
void set_cell(TextCell& cell, TextCell value) {
  if (cell == value) return;
  cell = value;
  touch_text(machine().screen);
}

void scroll_if_below() {
  auto& m = machine();
  while (m.text_y >= TEXT_ROWS) {
    touch_text(m.screen);
    for (int r = 1; r < TEXT_ROWS; ++r)
      for (int c = 0; c < TEXT_COLS; ++c) m.screen.text[r - 1][c] = m.screen.text[r][c];
    for (auto& cell : m.screen.text[TEXT_ROWS - 1]) cell = TextCell{};
    --m.text_y;
  }
}

void next_row(bool to_column_1) {
  auto& m = machine();
  if (to_column_1) m.text_x = 0;
  ++m.text_y;
  scroll_if_below();
}

// Blanks the other half of a double-byte character whose cell at x is about
// to be overwritten.
void break_pair(TextCell* row, int x) {
  if (row[x].half == 1 && x + 1 < TEXT_COLS) set_cell(row[x + 1], TextCell{});
  if (row[x].half == 2 && x > 0) set_cell(row[x - 1], TextCell{});
}

void put_cell(uint16_t code, bool wide) {
  auto& m = machine();
  if (wide && m.text_x == TEXT_COLS - 1) next_row(true);
  TextCell* row = m.screen.text[m.text_y];
  const int x = m.text_x;
  break_pair(row, x);
  if (wide) {
    break_pair(row, x + 1);
    set_cell(row[x], TextCell{code, 1});
    set_cell(row[x + 1], TextCell{0, 2});
    m.text_x += 2;
  } else {
    set_cell(row[x], TextCell{code, 0});
    m.text_x += 1;
  }
  if (m.text_x >= TEXT_COLS) next_row(true);
}

std::string vformat(const char* format, va_list ap) {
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

// The command line's arguments (console.h).
int arg_count = 0;
char** arg_values = nullptr;

// One conversion of a printf format, `spec` from its % to its letter, with
// its argument (and any * width or precision) taken from `ap`.
std::string format_one(std::string spec, va_list* ap, const char** string_arg) {
  // A width or precision of * comes first, as an int.
  for (size_t star; (star = spec.find('*')) != std::string::npos;)
    spec.replace(star, 1, std::to_string(va_arg(*ap, int)));
  const char conversion = spec.back();
  const std::string length = [&] {
    size_t end = spec.size() - 1, begin = end;
    while (begin > 1 && strchr("hlLjzt", spec[begin - 1])) --begin;
    return spec.substr(begin, end - begin);
  }();
  char small[128];
  auto put = [&](auto value) {
    const int n = snprintf(small, sizeof small, spec.c_str(), value);
    if (n < int(sizeof small)) return std::string(small, size_t(std::max(n, 0)));
    std::string big(size_t(n) + 1, '\0');
    snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(size_t(n));
    return big;
  };
  switch (conversion) {
    case 'd':
    case 'i':
      if (length == "ll") return put(va_arg(*ap, long long));
      if (length == "l") return put(va_arg(*ap, long));
      if (length == "j") return put(va_arg(*ap, intmax_t));
      if (length == "z" || length == "t") return put(va_arg(*ap, ptrdiff_t));
      return put(va_arg(*ap, int));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (length == "ll") return put(va_arg(*ap, unsigned long long));
      if (length == "l") return put(va_arg(*ap, unsigned long));
      if (length == "j") return put(va_arg(*ap, uintmax_t));
      if (length == "z" || length == "t") return put(va_arg(*ap, size_t));
      return put(va_arg(*ap, unsigned));
    case 'c':
      return put(va_arg(*ap, int));
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (length == "L") return put(va_arg(*ap, long double));
      return put(va_arg(*ap, double));
    case 's': {
      const char* str = va_arg(*ap, const char*);
      *string_arg = str;
      return put(str ? str : "(null)");
    }
    case 'p':
      return put(va_arg(*ap, void*));
    case 'n':
      (void)va_arg(*ap, int*);  // the count is not written back
      return "";
    default:
      return spec;  // not a conversion: shown as written
  }
}

// The formatted text in pieces: the program's own, and what a %s took from
// the command line, as the user gave it.
std::vector<ConsolePiece> format_pieces(const char* format, va_list ap) {
  va_list args;
  va_copy(args, ap);
  std::vector<ConsolePiece> pieces(1);
  auto add = [&](const std::string& text, bool sjis) {
    if (pieces.back().sjis != sjis) pieces.push_back({"", sjis});
    pieces.back().bytes += text;
  };
  for (const char* p = format; *p;) {
    if (*p != '%') {
      add(std::string(1, *p++), true);
      continue;
    }
    if (p[1] == '%') {
      add("%", true);
      p += 2;
      continue;
    }
    const char* end = p + 1;
    while (*end && strchr("-+ #0'", *end)) ++end;
    while (*end && (isdigit(uint8_t(*end)) || *end == '*' || *end == '.')) ++end;
    while (*end && strchr("hlLjzt", *end)) ++end;
    if (!*end) {
      add(p, true);
      break;
    }
    const char* string_arg = nullptr;
    const std::string text = format_one(std::string(p, size_t(end - p + 1)), &args, &string_arg);
    add(text, !(string_arg && console_argument(string_arg)));
    p = end + 1;
  }
  va_end(args);
  return pieces;
}

std::string joined(const std::vector<ConsolePiece>& pieces) {
  std::string all;
  for (const ConsolePiece& p : pieces) all += p.bytes;
  return all;
}

}  // namespace

void console_arguments(int argc, char** argv) {
  arg_count = argc;
  arg_values = argv;
}

bool console_argument(const char* s) {
  for (int i = 0; i < arg_count; ++i)
    if (arg_values[i] && s >= arg_values[i] && s <= arg_values[i] + strlen(arg_values[i])) return true;
  return false;
}

void text_write(const char* sjis, bool dos) {
  auto& m = machine();
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(sjis); *p; ++p) {
    const uint8_t b = *p;
    if (b == '\n') {
      next_row(dos);
    } else if (b == '\r') {
      m.text_x = 0;
    } else if (b == '\b') {
      if (m.text_x > 0) --m.text_x;
    } else if (b == '\t') {
      do put_cell(' ', false);
      while (m.text_x % 8 != 0);
    } else if (b < 0x20 || b == 0x7F) {
      // Other control codes show nothing.
    } else if (sjis_lead(b) && sjis_trail(p[1])) {
      put_cell(uint16_t(b << 8 | p[1]), true);
      ++p;
    } else {
      put_cell(b, false);
    }
  }
}

}  // namespace pc98

using pc98::machine;

void clrscr() {
  auto& m = machine();
  pc98::core().text_cleared();
  for (auto& row : m.screen.text)
    for (auto& cell : row) cell = pc98::TextCell{};
  pc98::touch_text(m.screen);
  m.text_x = m.text_y = 0;
}

void gotoxy(int x, int y) {
  if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;
  machine().text_x = x - 1;
  machine().text_y = y - 1;
}

int cprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = pc98::vformat(format, ap);
  va_end(ap);
  pc98::text_write(s.c_str(), false);
  return int(s.size());
}

int dos_puts(const char* s) {
  const std::vector<pc98::ConsolePiece> line = {{s, !pc98::console_argument(s)}, {"\n", true}};
  pc98::console_out(line);
  if (machine().graph_open) pc98::text_write(pc98::joined(line).c_str(), true);
  return 0;
}

int dos_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::vector<pc98::ConsolePiece> pieces = pc98::format_pieces(format, ap);
  va_end(ap);
  pc98::console_out(pieces);
  const std::string s = pc98::joined(pieces);
  if (machine().graph_open) pc98::text_write(s.c_str(), true);
  return int(s.size());
}
