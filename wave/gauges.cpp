// gauges.cpp - the final palette and the fixed frame of the display.
//
// The gauges are drawn in colour 14, planes 1, 2 and 3. Plane 3 is written
// by nothing else, and every colour with plane 3 is the same near-white, so
// the gauges show above the bands in one colour whatever the bands do.
#include <initializer_list>

#include "wave/wave.h"

namespace {

constexpr int GAUGE_COLOR = 14;

// Colour index: red, green, blue levels. Planes 0, 1, 2 carry the first,
// second and third band; the third covers the second, the second the
// first, and all three together are pale.
const uint8_t palette[COLOR_COUNT][3] = {
    {0, 0, 0},    {10, 0, 2},   {0, 0, 14},   {0, 0, 14},   {14, 3, 5},   {14, 3, 5},   {0, 0, 14},   {15, 15, 12},
    {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13},
};

}  // namespace

void PaletteSet() {
  for (int i = 0; i < COLOR_COUNT; ++i) setrgbpalette(i, palette[i][0], palette[i][1], palette[i][2]);
}

void DrawGages() {
  setcolor(GAUGE_COLOR);

  for (int y : {50, 51, 55, 56, 350, 351, 345, 346}) line(0, y, SW - 1, y);
  for (int y = 60; y < 341; y += 5) line(50, y, 60, y);
  for (int y = 60; y < 341; y += 20) line(625, y, 637, y);
  for (int x = 120; x < 640; x += 160) {
    for (int y = 80; y < 399; y += 120) {
      line(x - 10, y, x + 10, y);
      line(x - 10, y + 1, x + 10, y + 1);
      line(x, y - 10, x, y + 10);
      line(x + 1, y - 10, x + 1, y + 10);
    }
  }

  gotoxy(1, 25);
  cprintf("       -4      -3      -2      -1       0       1       2       3       4");

  for (int x = 64; x < 640; x += 64) line(x, 360, x, 383);
  for (int x = 32; x < 640; x += 64) line(x, 365, x, 378);
  for (int i = 1; i < 100; ++i) {
    const int x = (i * 64) / 10;
    line(x, 370, x, 373);
  }
}
