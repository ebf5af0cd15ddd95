// fit.cpp - the one fit of the picture, and drawing it at a fraction.
#include "platform/render/fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pc98 {

namespace {

// On a dense display a whole scale gives way to a fraction this much larger.
constexpr double kDenseGain = 1.25;
constexpr double kDense = 2;  // device pixels to a CSS pixel

Fit centred(const FitSpace& space, int w, int h, int scale) {
  Fit f;
  f.width = std::max(1, w), f.height = std::max(1, h), f.scale = scale;
  f.x = (space.width - f.width) / 2, f.y = (space.height - f.height) / 2;
  return f;
}

}  // namespace

Fit fit_picture(const FitSpace& space) {
  const int rows = space.aspect ? ASPECT_H : SCREEN_H;
  const int largest = std::min(space.width / SCREEN_W, space.height / rows);
  const double fraction = std::min(double(space.width) / SCREEN_W, double(space.height) / rows);
  int scale = space.scale > 0 && space.scale <= largest ? space.scale : largest;
  const bool dense = space.density >= kDense && space.scale <= 0;
  if (scale >= 1 && !(dense && fraction >= scale * kDenseGain))
    return centred(space, SCREEN_W * scale, rows * scale, scale);
  // A fraction: as large as fits, in whole device pixels.
  const int w = std::min(space.width, int(std::floor(SCREEN_W * fraction)));
  const int h = std::min(space.height, int(std::floor(rows * fraction)));
  return centred(space, w, h, 0);
}

namespace {

// The share of each source pixel in each output pixel of one axis, source
// `n` pixels onto `m`: output pixel i covers count[i] source pixels from
// first[i], with weights[i * taps + k] adding up to 1 << 16.
struct Axis {
  int n = 0, m = 0, taps = 0;
  std::vector<int> first, count;
  std::vector<uint32_t> weights;
};

Axis axis(int n, int m) {
  Axis out;
  out.n = n, out.m = m;
  out.taps = (n + m - 1) / m + 1;
  out.first.resize(size_t(m));
  out.count.resize(size_t(m));
  out.weights.assign(size_t(m) * size_t(out.taps), 0);
  // Output pixel i covers source [i * n / m, (i + 1) * n / m), in units of
  // 1 / m of a source pixel: [i * n, (i + 1) * n).
  for (int i = 0; i < m; ++i) {
    const int64_t a = int64_t(i) * n, b = int64_t(i + 1) * n;
    const int first = int(a / m);
    uint32_t* w = &out.weights[size_t(i) * size_t(out.taps)];
    uint32_t given = 0;
    int k = 0;
    for (int64_t p = first; p * m < b; ++p, ++k) {
      const int64_t lo = std::max(a, p * m), hi = std::min(b, (p + 1) * m);
      w[k] = uint32_t(((hi - lo) << 16) / n);
      given += w[k];
    }
    w[k - 1] += (1u << 16) - given;  // what rounding took
    out.first[size_t(i)] = first, out.count[size_t(i)] = k;
  }
  return out;
}

// An axis made again only when its size changes: a window or a page draws
// at one size frame after frame.
const Axis& axis_for(Axis& kept, int n, int m) {
  if (kept.n != n || kept.m != m) kept = axis(n, m);
  return kept;
}

// Channel sums weighted by 32 bits in all, rounded to the nearest level.
inline uint32_t rounded(uint64_t r, uint64_t g, uint64_t b) {
  constexpr uint64_t kHalf = uint64_t(1) << 31;
  return 0xFF000000u | uint32_t((r + kHalf) >> 32) << 16 | uint32_t((g + kHalf) >> 32) << 8 |
         uint32_t((b + kHalf) >> 32);
}

// By area, with `pixel(i)` the colour of picture pixel i. Each output pixel
// sums the picture pixels it covers, each weighted by its share across
// times its share down (16 bits each), and rounds once. Where they are all
// one colour (most of a picture of bands) that colour is the sum.
template <typename Pixel>
void by_area(Pixel pixel, const Fit& fit, uint32_t* out, size_t pitch, Rows rows) {
  thread_local Axis kept_across, kept_down;
  const Axis& across = axis_for(kept_across, SCREEN_W, fit.width);
  const Axis& down = axis_for(kept_down, SCREEN_H, fit.height);
  for (int y = std::max(0, rows.first); y < std::min(fit.height, rows.end); ++y) {
    const size_t top = size_t(down.first[size_t(y)]) * SCREEN_W;
    const int tall = down.count[size_t(y)];
    const uint32_t* wv = &down.weights[size_t(y) * size_t(down.taps)];
    // Restricted: the stores to `out` leave the weights as they were.
    uint32_t* __restrict dst = out + size_t(y) * pitch;
    const int* __restrict firsts = across.first.data();
    const int* __restrict counts = across.count.data();
    const uint32_t* __restrict weights = across.weights.data();
    const size_t taps = size_t(across.taps);
    for (int x = 0; x < fit.width; ++x) {
      const size_t at = top + size_t(firsts[x]);
      const int wide = counts[x];
      const uint32_t* wh = &weights[size_t(x) * taps];
      if (tall <= 2 && wide <= 2) {
        // Two by two at most, the usual case: a pixel covered not at all
        // is read again in place of the one past it.
        const size_t right = wide > 1 ? 1 : 0, below = tall > 1 ? SCREEN_W : 0;
        const uint32_t c[4] = {pixel(at), pixel(at + right), pixel(at + below), pixel(at + below + right)};
        if (((c[0] ^ c[1]) | (c[0] ^ c[2]) | (c[0] ^ c[3])) << 8 == 0) {
          dst[x] = 0xFF000000u | (c[0] & 0xFFFFFFu);
          continue;
        }
        const uint64_t v0 = wv[0], v1 = tall > 1 ? wv[1] : 0, h0 = wh[0], h1 = wide > 1 ? wh[1] : 0;
        const uint64_t w[4] = {v0 * h0, v0 * h1, v1 * h0, v1 * h1};
        uint64_t r = 0, g = 0, b = 0;
        for (int i = 0; i < 4; ++i) {
          r += (c[i] >> 16 & 0xFF) * w[i];
          g += (c[i] >> 8 & 0xFF) * w[i];
          b += (c[i] & 0xFF) * w[i];
        }
        dst[x] = rounded(r, g, b);
        continue;
      }
      uint64_t r = 0, g = 0, b = 0;
      for (int j = 0; j < tall; ++j)
        for (int k = 0; k < wide; ++k) {
          const uint32_t c = pixel(at + size_t(j) * SCREEN_W + size_t(k));
          const uint64_t w = uint64_t(wv[j]) * wh[k];
          r += (c >> 16 & 0xFF) * w;
          g += (c >> 8 & 0xFF) * w;
          b += (c & 0xFF) * w;
        }
      dst[x] = rounded(r, g, b);
    }
  }
}

}  // namespace

Rows fraction_rows(const Fit& fit, int from, int to) {
  // Output row y covers picture rows [y * 400 / height, (y + 1) * 400 / height).
  const int64_t m = fit.height;
  Rows r;
  r.first = int(std::max<int64_t>(0, from) * m / SCREEN_H);
  r.end = int(std::min<int64_t>(m, (std::min<int64_t>(SCREEN_H, to) * m + SCREEN_H - 1) / SCREEN_H));
  if (r.end < r.first) r.end = r.first;
  return r;
}

void draw_by_area(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, uint32_t* out,
                  size_t pitch, Rows rows) {
  by_area([&](size_t i) { return colors[index[i]]; }, fit, out, pitch, rows);
}

void draw_by_area(const uint32_t* pixels, const Fit& fit, uint32_t* out, size_t pitch, Rows rows) {
  by_area([&](size_t i) { return pixels[i]; }, fit, out, pitch, rows);
}

}  // namespace pc98
