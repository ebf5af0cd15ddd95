// fit.cpp - the one fit of the picture, and drawing it there: at a whole
// number scale, group by group (16 pixels at a time through byte shuffles
// where the processor has them, SSSE3; one by one elsewhere), and at a
// fraction, by area.
#include "platform/render/fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#include <tmmintrin.h>
#define QUELVORN_X86 1
#endif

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

void scaled_rows(int height, int top[SCREEN_H + 1]) {
  std::fill_n(top, SCREEN_H + 1, height);
  for (int y = height - 1; y >= 0; --y) top[source_row(y, height)] = y;
}

namespace {

constexpr int kJoinedGap = 4;  // unchanged groups between two runs written as one

// A row's groups as one 80-bit word, and the next group from `from` on
// that is set in it (or clear, with `set` false), or ROW_BYTES.
using Groups80 = unsigned __int128;

Groups80 groups80(const RowGroups& r) { return Groups80(r.bits[1]) << 64 | r.bits[0]; }

int next_group(Groups80 groups, int from, bool set) {
  constexpr Groups80 kAll = (Groups80(1) << ROW_BYTES) - 1;
  const Groups80 x = ((set ? groups : ~groups) & kAll) >> from;
  if (from >= ROW_BYTES || !x) return ROW_BYTES;
  const uint64_t low = uint64_t(x);
  return from + (low ? std::countr_zero(low) : 64 + std::countr_zero(uint64_t(x >> 64)));
}

// The colours as the kernels take them: each colour index's pixel, and the
// bytes of colours 0..15 as four 16-entry tables (byte k of each pixel in
// table k), the text colour apart.
struct Lut {
  uint32_t map[COLOR_COUNT + 1];
  alignas(16) uint8_t bytes[4][16];
};

// `count` colour indexes into pixels at `dst`, each `N` wide (n where N is
// 0), one by one.
template <int N>
void widen_one_by_one(const uint8_t* index, int count, const uint32_t* map, int n, uint32_t* dst) {
  if (N) n = N;
  for (int i = 0; i < count; ++i) {
    const uint32_t px = map[index[i]];
    for (int k = 0; k < n; ++k) *dst++ = px;
  }
}

void widen_plain(const uint8_t* index, int count, const Lut& lut, int n, uint32_t* dst) {
  switch (n) {
    case 1:
      return widen_one_by_one<1>(index, count, lut.map, n, dst);
    case 2:
      return widen_one_by_one<2>(index, count, lut.map, n, dst);
    default:
      return widen_one_by_one<0>(index, count, lut.map, n, dst);
  }
}

#ifdef QUELVORN_X86
const bool kShuffles = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

// The same for `count` a multiple of 8, 16 indexes at a time (then 8): a
// table shuffle gives each byte of their pixels, unpacking interleaves the
// bytes into pixels, and each pixel is repeated N times. Stores go past the
// cache when `Stream` (`dst` 16-byte aligned).
struct Shuffled {
  __m128i t0, t1, t2, t3, text_index, none, text;
};

template <int N, bool Stream>
__attribute__((target("ssse3"), always_inline)) inline uint32_t* put_widened(uint32_t* dst, __m128i p) {
  auto put = [&](__m128i v) {
    if (Stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    dst += 4;
  };
  if constexpr (N == 1) {
    put(p);
  } else if constexpr (N == 2) {
    put(_mm_unpacklo_epi32(p, p));
    put(_mm_unpackhi_epi32(p, p));
  } else if constexpr (N == 3) {
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0)));
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1)));
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2)));
  } else {
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(0, 0, 0, 0)));
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1)));
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 2, 2)));
    put(_mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3)));
  }
  return dst;
}

// Four pixels from the bytes of colours b01 (bytes 0 and 1) and b23, and
// the text mask of their indexes.
__attribute__((target("ssse3"), always_inline)) inline __m128i pixels_of(__m128i b01, __m128i b23, __m128i text16,
                                                                         __m128i text, bool high) {
  const __m128i p = high ? _mm_unpackhi_epi16(b01, b23) : _mm_unpacklo_epi16(b01, b23);
  const __m128i t = high ? _mm_unpackhi_epi16(text16, text16) : _mm_unpacklo_epi16(text16, text16);
  return _mm_or_si128(p, _mm_and_si128(t, text));
}

template <int N, bool Stream>
__attribute__((target("ssse3"))) void widen_shuffled_n(const uint8_t* index, int count, const Shuffled& k,
                                                       uint32_t* dst) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i));
    // The text colour's index takes none of the tables' bytes (a shuffle
    // index with its top bit set gives 0), then its own pixel.
    const __m128i is_text = _mm_cmpeq_epi8(idx, k.text_index);
    const __m128i at = _mm_or_si128(idx, _mm_and_si128(is_text, k.none));
    const __m128i b0 = _mm_shuffle_epi8(k.t0, at), b1 = _mm_shuffle_epi8(k.t1, at);
    const __m128i b2 = _mm_shuffle_epi8(k.t2, at), b3 = _mm_shuffle_epi8(k.t3, at);
    const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), lo23 = _mm_unpacklo_epi8(b2, b3);
    const __m128i hi01 = _mm_unpackhi_epi8(b0, b1), hi23 = _mm_unpackhi_epi8(b2, b3);
    const __m128i text_lo = _mm_unpacklo_epi8(is_text, is_text), text_hi = _mm_unpackhi_epi8(is_text, is_text);
    dst = put_widened<N, Stream>(dst, pixels_of(lo01, lo23, text_lo, k.text, false));
    dst = put_widened<N, Stream>(dst, pixels_of(lo01, lo23, text_lo, k.text, true));
    dst = put_widened<N, Stream>(dst, pixels_of(hi01, hi23, text_hi, k.text, false));
    dst = put_widened<N, Stream>(dst, pixels_of(hi01, hi23, text_hi, k.text, true));
  }
  if (i < count) {
    const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index + i));
    const __m128i is_text = _mm_cmpeq_epi8(idx, k.text_index);
    const __m128i at = _mm_or_si128(idx, _mm_and_si128(is_text, k.none));
    const __m128i lo01 = _mm_unpacklo_epi8(_mm_shuffle_epi8(k.t0, at), _mm_shuffle_epi8(k.t1, at));
    const __m128i lo23 = _mm_unpacklo_epi8(_mm_shuffle_epi8(k.t2, at), _mm_shuffle_epi8(k.t3, at));
    const __m128i text_lo = _mm_unpacklo_epi8(is_text, is_text);
    dst = put_widened<N, Stream>(dst, pixels_of(lo01, lo23, text_lo, k.text, false));
    put_widened<N, Stream>(dst, pixels_of(lo01, lo23, text_lo, k.text, true));
  }
}

template <bool Stream>
__attribute__((target("ssse3"))) void widen_shuffled(const uint8_t* index, int count, const Shuffled& k, int n,
                                                     uint32_t* dst) {
  switch (n) {
    case 1:
      return widen_shuffled_n<1, Stream>(index, count, k, dst);
    case 2:
      return widen_shuffled_n<2, Stream>(index, count, k, dst);
    case 3:
      return widen_shuffled_n<3, Stream>(index, count, k, dst);
    default:
      return widen_shuffled_n<4, Stream>(index, count, k, dst);
  }
}

__attribute__((target("ssse3"))) void widen_shuffled(const uint8_t* index, int count, const Lut& lut, int n,
                                                     uint32_t* dst, bool stream) {
  Shuffled k;
  k.t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lut.bytes[0]));
  k.t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lut.bytes[1]));
  k.t2 = _mm_load_si128(reinterpret_cast<const __m128i*>(lut.bytes[2]));
  k.t3 = _mm_load_si128(reinterpret_cast<const __m128i*>(lut.bytes[3]));
  k.text_index = _mm_set1_epi8(char(TEXT_COLOR));
  k.none = _mm_set1_epi8(char(0x80));
  k.text = _mm_set1_epi32(int(lut.map[TEXT_COLOR]));
  if (stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0)
    widen_shuffled<true>(index, count, k, n, dst);
  else
    widen_shuffled<false>(index, count, k, n, dst);
}
#endif

void widen(const uint8_t* index, int count, const Lut& lut, int n, uint32_t* dst, bool stream) {
#ifdef QUELVORN_X86
  if (kShuffles && n <= 4) return widen_shuffled(index, count, lut, n, dst, stream);
#endif
  (void)stream;
  widen_plain(index, count, lut, n, dst);
}

}  // namespace

Rect draw_scaled(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, const Canvas& canvas,
                 const int top[SCREEN_H + 1], int first, int end, const RowGroups* changed, bool streamed) {
  Lut lut;
  memcpy(lut.map, colors, sizeof lut.map);
  for (int c = 0; c < COLOR_COUNT; ++c)
    for (int k = 0; k < 4; ++k) lut.bytes[k][c] = uint8_t(colors[c] >> (8 * k));
  const int n = fit.scale;
  uint32_t* const origin = canvas.pixels + size_t(fit.y) * canvas.pitch + size_t(fit.x);
  // Whole cache lines only: a line written in part past the cache costs
  // the memory a read as well. At scale 1 a line is two groups.
  const bool pairs = streamed && n == 1 && (reinterpret_cast<uintptr_t>(origin) & 63) == 0 && canvas.pitch % 16 == 0;
  const Groups80 all = (Groups80(1) << ROW_BYTES) - 1;
  int dirty_top = fit.height, dirty_bottom = 0, left = fit.width, right = 0;
  for (int sy = std::max(0, first); sy < std::min(SCREEN_H, end); ++sy) {
    const int y0 = top[sy], y1 = top[sy + 1];
    const Groups80 groups = changed ? groups80(changed[sy]) : all;
    if (y0 >= y1 || !groups) continue;
    const uint8_t* row = index + size_t(sy) * SCREEN_W;
    for (int g = next_group(groups, 0, true); g < ROW_BYTES;) {
      int e = next_group(groups, g, false);
      // Runs a few groups apart are written as one: the groups between
      // cost less than a run of their own.
      for (int f; e < ROW_BYTES && (f = next_group(groups, e, true)) - e <= kJoinedGap && f < ROW_BYTES;)
        e = next_group(groups, f, false);
      if (pairs) g &= ~1, e = std::min(ROW_BYTES, (e + 1) & ~1);
      for (int y = y0; y < y1; ++y)
        widen(row + g * 8, (e - g) * 8, lut, n, origin + size_t(y) * canvas.pitch + size_t(g * 8 * n), streamed);
      left = std::min(left, g * 8 * n), right = std::max(right, e * 8 * n);
      dirty_top = std::min(dirty_top, y0), dirty_bottom = std::max(dirty_bottom, y1);
      g = e < ROW_BYTES ? next_group(groups, e, true) : ROW_BYTES;
    }
  }
#ifdef QUELVORN_X86
  if (streamed) _mm_sfence();  // the streamed stores land before the X server is told
#endif
  if (dirty_bottom <= dirty_top) return Rect{};
  return Rect{fit.x + left, fit.y + dirty_top, right - left, dirty_bottom - dirty_top};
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

// For an output row over one or two picture rows, the blend of each pair
// of colour indexes, by the top row's weight (the other row has what is
// left of 1): kept from frame to frame, for a fraction has only a few such
// weights, and made again when the colours change. One table to a slot,
// the slot by the weight.
struct PairTables {
  static constexpr int kColors = COLOR_COUNT + 1;
  static constexpr int kSlots = 64;
  static constexpr size_t kPairs = size_t(kColors) * kColors;
  uint32_t colors[kColors] = {};
  uint32_t weight[kSlots] = {};  // the slot's top weight; 0, which no row has: none
  std::vector<uint64_t> rb = std::vector<uint64_t>(kSlots * kPairs);
  std::vector<uint32_t> g = std::vector<uint32_t>(kSlots * kPairs);

  void use(const uint32_t given[kColors]) {
    if (std::memcmp(given, colors, sizeof colors) == 0) return;
    std::memcpy(colors, given, sizeof colors);
    std::fill(std::begin(weight), std::end(weight), 0u);
  }
  // The tables for top weight w0: red and blue, and green.
  std::pair<const uint64_t*, const uint32_t*> of(uint32_t w0) {
    const size_t slot = (w0 * 2654435761u) >> 26;
    uint64_t* prb = &rb[slot * kPairs];
    uint32_t* pg = &g[slot * kPairs];
    if (weight[slot] != w0) {
      const uint32_t w1 = (1u << 16) - w0;
      for (int a = 0; a < kColors; ++a)
        for (int b = 0; b < kColors; ++b) {
          prb[a * kColors + b] = red_blue_of(colors[a]) * w0 + red_blue_of(colors[b]) * w1;
          pg[a * kColors + b] = (colors[a] >> 8 & 0xFF) * w0 + (colors[b] >> 8 & 0xFF) * w1;
        }
      weight[slot] = w0;
    }
    return {prb, pg};
  }
};
thread_local PairTables kept_pairs;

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
// usual case: their blend for each pair of colour indexes is looked up,
// from tables kept for each weight.
void draw_by_area(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, uint32_t* out,
                  size_t pitch, Rows rows, const RowGroups* changed) {
  const Axis& across = axis_for(kept_across, SCREEN_W, fit.width);
  const Axis& down = axis_for(kept_down, SCREEN_H, fit.height);
  constexpr int kColors = COLOR_COUNT + 1;
  const uint64_t* pair_rb = nullptr;
  const uint32_t* pair_g = nullptr;
  kept_pairs.use(colors);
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
    // A row's weights make 1: over one picture row its one weight is 1.
    if (tall <= 2) std::tie(pair_rb, pair_g) = kept_pairs.of(wv[0]);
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
