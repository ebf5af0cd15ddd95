// fit.cpp - the one fit of the picture, and drawing it at a fraction.
#include "platform/render/fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pc98 {

namespace {

// A whole scale gives way to a fraction this much larger (on a dense
// display, or on any for the page).
constexpr double kFractionGain = 1.25;
constexpr double kDenseGain = 1.1;  // for the page, on a dense display
constexpr double kDense = 2;        // device pixels to a CSS pixel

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
  const bool asked = space.scale > 0;
  const int scale = asked && space.scale <= largest ? space.scale : largest;
  // A fraction: as large as fits, in whole device pixels.
  const int w = std::min(space.width, int(std::floor(SCREEN_W * fraction)));
  const int h = std::min(space.height, int(std::floor(rows * fraction)));
  bool take = !asked && fraction >= scale * kFractionGain;
  switch (space.rule) {
    case FitRule::DENSE:
      take = take && space.density >= kDense;
      break;
    case FitRule::FILLS_WELL:
      take = take || (!asked && space.density >= kDense && fraction >= scale * kDenseGain);
      break;
    case FitRule::WHOLE:
      take = false;
      break;
    case FitRule::FILL:
      take = !asked && (w > SCREEN_W * scale || h > rows * scale);
      break;
  }
  if (scale >= 1 && !take) return centred(space, SCREEN_W * scale, rows * scale, scale);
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

thread_local Axis kept_across, kept_down;

// A colour as red and blue in one word, 32 bits apart, and green.
inline uint64_t red_blue_of(uint32_t c) { return (c & 0xFF) | uint64_t(c & 0xFF0000) << 16; }

bool group_set(const uint64_t mask[2], int g) { return (mask[g >> 6] >> (g & 63) & 1) != 0; }

// Output columns [x0, x1) from the blended picture columns. With kTaps,
// every output pixel over that many of them, those it does not cover
// weighing 0: no branch on how many it covers, which a picture of fine
// lines makes a guess. With 0, over those it covers (a small fraction).
template <int kTaps>
void blend_across(const Axis& across, const uint64_t* rb, const uint32_t* g, int x0, int x1, uint32_t* dst) {
  const size_t taps = kTaps ? size_t(kTaps) : size_t(across.taps);
  for (int x = x0; x < x1; ++x) {
    const int at = across.first[size_t(x)], wide = kTaps ? kTaps : across.count[size_t(x)];
    const uint32_t* wh = &across.weights[size_t(x) * taps];
    uint64_t r = 0, gg = 0, b = 0;
    for (int k = 0; k < wide; ++k) {
      const uint64_t v = rb[at + k], w = wh[k];
      r += (v >> 32) * w;
      b += (v & 0xFFFFFFFFu) * w;
      gg += uint64_t(g[at + k]) * w;
    }
    dst[x] = rounded(r, gg, b);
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

// For each output row the picture rows it covers are blended (each
// channel weighted by 16 bits), then the columns (16 bits more), rounded
// once. Red and blue share a 64-bit word down the rows, 32 bits each, which
// their sums never pass. Two picture rows to an output row at most, the
// usual case: their blend for each pair of colour indexes is made once a
// row, then looked up.
void draw_by_area(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, uint32_t* out,
                  size_t pitch, Rows rows, const RowGroups* changed) {
  const Axis& across = axis_for(kept_across, SCREEN_W, fit.width);
  const Axis& down = axis_for(kept_down, SCREEN_H, fit.height);
  constexpr int kColors = COLOR_COUNT + 1;
  uint64_t pair_rb[kColors * kColors];
  uint32_t pair_g[kColors * kColors];
  // Past the last column, what a weight of 0 takes.
  uint64_t rb[SCREEN_W + 2] = {};
  uint32_t g[SCREEN_W + 2] = {};
  for (int y = std::max(0, rows.first); y < std::min(fit.height, rows.end); ++y) {
    const int first_row = down.first[size_t(y)], tall = down.count[size_t(y)];
    const uint32_t* wv = &down.weights[size_t(y) * size_t(down.taps)];
    // The groups to draw again: all, or those that changed in the rows covered.
    uint64_t mask[2] = {~uint64_t(0), ~uint64_t(0)};
    if (changed) {
      mask[0] = mask[1] = 0;
      for (int k = 0; k < tall; ++k)
        mask[0] |= changed[first_row + k].bits[0], mask[1] |= changed[first_row + k].bits[1];
      if (!(mask[0] | mask[1])) continue;
    }
    const uint8_t* top = index + size_t(first_row) * SCREEN_W;
    const uint8_t* below = tall > 1 ? top + SCREEN_W : top;
    if (tall <= 2) {
      const uint32_t w0 = wv[0], w1 = tall > 1 ? wv[1] : 0;
      for (int a = 0; a < kColors; ++a)
        for (int b = 0; b < kColors; ++b) {
          pair_rb[a * kColors + b] = red_blue_of(colors[a]) * w0 + red_blue_of(colors[b]) * w1;
          pair_g[a * kColors + b] = (colors[a] >> 8 & 0xFF) * w0 + (colors[b] >> 8 & 0xFF) * w1;
        }
    }
    uint32_t* dst = out + size_t(y) * pitch;
    for (int g0 = 0; g0 < ROW_BYTES; ++g0) {
      if (!group_set(mask, g0)) continue;
      int g1 = g0 + 1;
      while (g1 < ROW_BYTES && group_set(mask, g1)) ++g1;
      // The output columns the run of groups reaches, and the picture
      // columns those cover.
      const int x0 = int(int64_t(g0) * 8 * fit.width / SCREEN_W);
      const int x1 = int(std::min<int64_t>(fit.width, (int64_t(g1) * 8 * fit.width + SCREEN_W - 1) / SCREEN_W));
      const int c0 = across.first[size_t(x0)];
      const int c1 = across.first[size_t(x1 - 1)] + across.count[size_t(x1 - 1)];
      if (tall <= 2) {
        for (int c = c0; c < c1; ++c) {
          const int i = top[c] * kColors + below[c];
          rb[c] = pair_rb[i], g[c] = pair_g[i];
        }
      } else {
        for (int c = c0; c < c1; ++c) {
          uint64_t sum_rb = 0;
          uint32_t sum_g = 0;
          for (int k = 0; k < tall; ++k) {
            const uint32_t color = colors[top[size_t(k) * SCREEN_W + size_t(c)]];
            sum_rb += red_blue_of(color) * wv[k];
            sum_g += (color >> 8 & 0xFF) * wv[k];
          }
          rb[c] = sum_rb, g[c] = sum_g;
        }
      }
      if (across.taps == 2)
        blend_across<2>(across, rb, g, x0, x1, dst);
      else if (across.taps == 3)
        blend_across<3>(across, rb, g, x0, x1, dst);
      else
        blend_across<0>(across, rb, g, x0, x1, dst);
      g0 = g1;
    }
  }
}

}  // namespace pc98
