// graphics.cpp - the work of the BGI graphics interface on a machine's four
// planes and palette (the calls themselves are run/services.cpp).
//
// Lines are one pixel wide, include both end points and overwrite: a pixel
// takes the drawing colour's bit in every plane. Clipping works on the line
// as drawn unclipped, so a clipped line shows exactly the pixels of the whole
// line that fall on the screen, and an end point far off the screen costs
// only the visible part.
#include <algorithm>
#include <cstring>

#include "platform/machine/machine.h"

namespace pc98 {

namespace {

// The PC-9801 power-on palette: digital blue, red and green at level 7, the
// bright half at level 15, colour 8 a grey.
void set_default_palette(uint8_t pal[COLOR_COUNT][3]) {
  for (int i = 0; i < COLOR_COUNT; ++i) {
    int level = (i & 8) ? 15 : 7;
    pal[i][0] = (i & 2) ? level : 0;  // red
    pal[i][1] = (i & 4) ? level : 0;  // green
    pal[i][2] = (i & 1) ? level : 0;  // blue
  }
  pal[8][0] = pal[8][1] = pal[8][2] = 4;
}

void put_pixel(Machine& m, int x, int y) {
  const int byte = y * ROW_BYTES + x / 8;
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  for (int p = 0; p < PLANE_COUNT; ++p) {
    if (plane_bit(m.color, p))
      m.screen.vram[p][byte] |= bit;
    else
      m.screen.vram[p][byte] &= uint8_t(~bit);
  }
}

// Wide enough for any products of int coordinates below.
using wide = __int128;

wide ceil_div(wide a, wide b) {  // b > 0
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

}  // namespace

// The pixels of a line, stepped along its major axis u from u0 by su; the
// minor axis v is v0 + sv * round-half-up(i * dv / du) at step i.
void draw_line(Machine& m, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  touch_planes(m.screen);
  const bool x_major = std::llabs(x1 - x0) >= std::llabs(y1 - y0);
  const int64_t u0 = x_major ? x0 : y0, v0 = x_major ? y0 : x0;
  const int64_t u1 = x_major ? x1 : y1, v1 = x_major ? y1 : x1;
  const int64_t ulim = x_major ? SCREEN_W - 1 : SCREEN_H - 1;
  const int64_t vlim = x_major ? SCREEN_H - 1 : SCREEN_W - 1;
  const int64_t du = std::llabs(u1 - u0), dv = std::llabs(v1 - v0);
  const int64_t su = u1 >= u0 ? 1 : -1, sv = v1 >= v0 ? 1 : -1;

  // Steps whose u is on the screen.
  int64_t lo = su > 0 ? -u0 : u0 - ulim;
  int64_t hi = su > 0 ? ulim - u0 : u0;
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, du);
  // Steps whose v is on the screen: the minor offset q(i) must lie in
  // [qlo, qhi]; q is non-decreasing in i.
  const int64_t qlo = sv > 0 ? -v0 : v0 - vlim;
  const int64_t qhi = sv > 0 ? vlim - v0 : v0;
  if (dv == 0 || du == 0) {
    if (qlo > 0 || qhi < 0) return;
  } else {
    // q(i) >= k  <=>  i >= (2 du k - du) / (2 dv)
    if (qlo > 0) lo = std::max(lo, int64_t(ceil_div(wide(2) * du * qlo - du, wide(2) * dv)));
    // q(i) <= k  <=>  i < (2 du (k + 1) - du) / (2 dv)
    if (qhi < 0) return;
    hi = std::min(hi, int64_t(ceil_div(wide(2) * du * (qhi + 1) - du, wide(2) * dv) - 1));
  }
  for (int64_t i = lo; i <= hi; ++i) {
    const int64_t q = du == 0 ? 0 : int64_t((wide(2) * i * dv + du) / (wide(2) * du));
    const int64_t u = u0 + su * i, v = v0 + sv * q;
    if (x_major)
      put_pixel(m, int(u), int(v));
    else
      put_pixel(m, int(v), int(u));
  }
}

void open_screen(Machine& m) {
  std::memset(m.screen.vram, 0, sizeof m.screen.vram);
  set_default_palette(m.screen.palette);
  for (auto& row : m.screen.text)
    for (auto& cell : row) cell = TextCell{};
  m.text_x = m.text_y = 0;
  touch_planes(m.screen);
  m.color = COLOR_COUNT - 1;
  m.cur_x = m.cur_y = 0;
  m.graph_open = true;
  m.graph_result = grOk;
}

void clear_planes(Machine& m) {
  std::memset(m.screen.vram, 0, sizeof m.screen.vram);
  touch_planes(m.screen);
  m.cur_x = m.cur_y = 0;
}

void set_palette_entry(Screen& s, int color, int red, int green, int blue) {
  if (color < 0 || color >= COLOR_COUNT) return;
  ++s.version;  // the palette
  s.palette[color][0] = uint8_t(red & 15);
  s.palette[color][1] = uint8_t(green & 15);
  s.palette[color][2] = uint8_t(blue & 15);
}

uint8_t* plane_at(Screen& s, uint16_t segment, uint16_t offset) {
  static constexpr uint16_t kSegments[PLANE_COUNT] = {SEG_PLANE0, SEG_PLANE1, SEG_PLANE2, SEG_PLANE3};
  if (offset >= PLANE_BYTES) return nullptr;
  for (int p = 0; p < PLANE_COUNT; ++p)
    if (kSegments[p] == segment) {
      touch_planes(s, p);  // the program may write through it
      return s.vram[p] + offset;
    }
  return nullptr;
}

const char* graphics_error_message(int errorcode) {
  switch (errorcode) {
    case grOk:
      return "No error";
    case grNoInitGraph:
      return "(BGI) graphics not installed";
    case grNotDetected:
      return "Graphics hardware not detected";
    case grFileNotFound:
      return "Device driver file not found";
    case grInvalidDriver:
      return "Invalid device driver file";
    case grNoLoadMem:
      return "Not enough memory to load driver";
    case grNoScanMem:
      return "Out of memory in scan fill";
    case grNoFloodMem:
      return "Out of memory in flood fill";
    case grFontNotFound:
      return "Font file not found";
    case grNoFontMem:
      return "Not enough memory to load font";
    case grInvalidMode:
      return "Invalid graphics mode for selected driver";
    case grError:
      return "Graphics error";
    case grIOerror:
      return "Graphics I/O error";
    case grInvalidFont:
      return "Invalid font file";
    case grInvalidFontNum:
      return "Invalid font number";
    case grInvalidVersion:
      return "Invalid version number";
    default:
      return "Graphics error";
  }
}

}  // namespace pc98
