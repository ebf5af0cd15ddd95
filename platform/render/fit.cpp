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

// The share of each source pixel in each output pixel of one axis: source
// `n` pixels onto `m`, as runs of (first source pixel, weights), the
// weights of an output pixel adding up to 1 << 16.
struct Span {
  int first = 0;
  std::vector<uint32_t> weights;
};

std::vector<Span> spans(int n, int m) {
  std::vector<Span> out(static_cast<size_t>(m), Span{});
  // Output pixel i covers source [i * n / m, (i + 1) * n / m), in units of
  // 1 / m of a source pixel: [i * n, (i + 1) * n).
  for (int i = 0; i < m; ++i) {
    const int64_t a = int64_t(i) * n, b = int64_t(i + 1) * n;
    Span& s = out[size_t(i)];
    s.first = int(a / m);
    uint32_t given = 0;
    for (int64_t p = s.first; p * m < b; ++p) {
      const int64_t lo = std::max(a, p * m), hi = std::min(b, (p + 1) * m);
      const uint32_t w = uint32_t(((hi - lo) << 16) / n);
      s.weights.push_back(w);
      given += w;
    }
    s.weights.back() += (1u << 16) - given;  // what rounding took
  }
  return out;
}

}  // namespace

void draw_by_area(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, uint32_t* out,
                  size_t pitch) {
  const std::vector<Span> across = spans(SCREEN_W, fit.width), down = spans(SCREEN_H, fit.height);
  // Each output row: the picture rows it covers blended (per channel, in
  // 16-bit fixed point), then the columns.
  std::vector<uint32_t> row(size_t(SCREEN_W) * 3);
  for (int y = 0; y < fit.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const Span& v = down[size_t(y)];
    for (size_t k = 0; k < v.weights.size(); ++k) {
      const uint8_t* src = index + size_t(v.first + int(k)) * SCREEN_W;
      const uint32_t w = v.weights[k];
      for (int x = 0; x < SCREEN_W; ++x) {
        const uint32_t c = colors[src[x]];
        row[size_t(x) * 3] += (c >> 16 & 0xFF) * w;
        row[size_t(x) * 3 + 1] += (c >> 8 & 0xFF) * w;
        row[size_t(x) * 3 + 2] += (c & 0xFF) * w;
      }
    }
    uint32_t* dst = out + size_t(y) * pitch;
    for (int x = 0; x < fit.width; ++x) {
      const Span& h = across[size_t(x)];
      uint64_t r = 0, g = 0, b = 0;
      for (size_t k = 0; k < h.weights.size(); ++k) {
        const size_t at = size_t(h.first + int(k)) * 3;
        r += uint64_t(row[at]) * h.weights[k];
        g += uint64_t(row[at + 1]) * h.weights[k];
        b += uint64_t(row[at + 2]) * h.weights[k];
      }
      constexpr uint64_t kHalf = uint64_t(1) << 31;  // weights of 16 bits twice: round to nearest
      dst[x] = 0xFF000000u | uint32_t((r + kHalf) >> 32) << 16 | uint32_t((g + kHalf) >> 32) << 8 |
               uint32_t((b + kHalf) >> 32);
    }
  }
}

}  // namespace pc98
