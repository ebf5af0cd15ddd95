// geometry.cpp - the band: one period of a sine wave across the screen,
// drawn as four parallel curves with a row of eighteen rings across them.
//
// The arithmetic follows the x87 the program was made for: expressions are
// evaluated with a 64-bit significand (long double, each result through
// x87()) and rounded to double only where a value is stored or passed as a
// double. At the crest and the
// trough the normal's tiny horizontal part decides the column of a point,
// which plain double arithmetic would round away.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "wave/wave.h"

double* ss = nullptr;
double* dlxs = nullptr;
double* dlys = nullptr;

namespace {

constexpr double PI = 3.141592653589793;
constexpr float TWO = 2.0f;
constexpr float SWF = 640.0f;                     // SW as the computation holds it
constexpr double SLOPE = -0.9032078879070655;     // -SH * 2 pi / SW
constexpr float CENTRE = 200.0f;                  // screen row of the centre line
constexpr double RING_STEP = 53.333333333333336;  // SW / 12
constexpr float HALF = 0.5f;
constexpr float RING_NORMAL = 7.0f;    // a ring's half-axis across the band
constexpr float RING_TANGENT = 22.0f;  // divisor of its half-axis along it
constexpr float RING_VERTEX = 8.0f;    // 16 vertices a turn

const int16_t width[4] = {7, 4, -4, -7};

const int kLoaded = pc98_at_load([] {
  for (double** table : {&ss, &dlxs, &dlys}) {
    delete[] * table;
    *table = nullptr;
  }
});

// Conversion to int, toward zero, of a value as evaluated.
inline int16_t trunc16(long double v) { return int16_t(v); }

void MakeTables() {
  ss = new (std::nothrow) double[SW];
  dlxs = new (std::nothrow) double[SW];
  dlys = new (std::nothrow) double[SW];
  if (!ss || !dlxs || !dlys) {
    dos_printf("cannot alloc memory\n");
    exit(1);
  }
  for (int16_t x = 0; x < SW; ++x) {
    const double a = double(x87(x87(x87((long double)x * PI) * TWO) / SWF));
    ss[x] = double(x87((long double)sin(a) * -92.0));
    const double dly = double(x87((long double)cos(a) * SLOPE));
    const double dl = sqrt(double(x87(x87((long double)dly * dly) + 1)));
    dlxs[x] = double(x87(-(long double)dly / dl));
    dlys[x] = double(x87(1 / (long double)dl));
  }
}

}  // namespace

void DrawEllipse(double cx, double cy, double v1x, double v1y, double v2x, double v2y) {
  for (int16_t i = 0; i <= 16; ++i) {
    const double t = double(x87(x87((long double)i / RING_VERTEX) * PI));
    const double c = cos(t), s = sin(t);
    const double x = double(x87(x87(x87((long double)c * v1x) + cx) + x87((long double)s * v2x)));
    const double y = double(x87(x87(x87((long double)c * v1y) + cy) + x87((long double)s * v2y)));
    if (i == 0)
      moveto(trunc16(x), trunc16(y));
    else
      lineto(trunc16(x), trunc16(y));
  }
}

void DrawSyncLine(int16_t offset) {
  if (dlys == nullptr) MakeTables();

  for (int i = 0; i < 4; ++i) {
    for (int16_t x = -10; x < SW + 10; x += 2) {
      const int16_t ind = int16_t((x + offset + SW) % SW);
      const int16_t dx = trunc16(x87(x87((long double)width[i] * dlxs[ind]) + x));
      const int16_t dy = trunc16(x87(x87((long double)width[i] * dlys[ind]) + x87((long double)ss[ind] + CENTRE)));
      if (x == -10)
        moveto(dx, dy);
      else
        lineto(dx, dy);
    }
  }

  for (int16_t k = -5; k <= 12; ++k) {
    const int16_t dx = trunc16(x87(x87((long double)k * RING_STEP) - offset));
    const int16_t ind = int16_t(trunc16(x87(x87((long double)k * RING_STEP) + SWF)) % SW);
    const int16_t dy = trunc16(x87(x87((long double)ss[ind] + CENTRE) + HALF));
    DrawEllipse(dx, dy, double(x87(x87(-(long double)dlys[ind] * ss[ind]) / RING_TANGENT)),
                double(x87(x87((long double)dlxs[ind] * ss[ind]) / RING_TANGENT)),
                double(x87((long double)dlxs[ind] * RING_NORMAL)), double(x87((long double)dlys[ind] * RING_NORMAL)));
  }
}
