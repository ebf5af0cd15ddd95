// render.cpp - planes, palette and text into pixels.
#include "platform/render/render.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/process/process.h"
#include "platform/render/font.h"

namespace pc98 {

namespace {

// spread[k][b]: the eight pixels of plane k's byte b, each as plane k's bit
// of the colour index, in one byte a pixel (the leftmost first in memory).
struct Spread {
  uint64_t bits[PLANE_COUNT][256];
  Spread() {
    for (int k = 0; k < PLANE_COUNT; ++k)
      for (int b = 0; b < 256; ++b) {
        uint8_t px[8];
        for (int i = 0; i < 8; ++i) {
          const int on = b >> (7 - i) & 1;
          px[i] = uint8_t(color_index(k == 0 ? on : 0, k == 1 ? on : 0, k == 2 ? on : 0, k == 3 ? on : 0));
        }
        memcpy(&bits[k][b], px, 8);
      }
  }
};

const Spread spread;

}  // namespace

void render_indexed(const Screen& s, Fonts& fonts, uint8_t* out, int first_row, int end_row) {
  for (int at = first_row * ROW_BYTES; at < end_row * ROW_BYTES; ++at) {
    const uint64_t px = spread.bits[0][s.vram[0][at]] | spread.bits[1][s.vram[1][at]] | spread.bits[2][s.vram[2][at]] |
                        spread.bits[3][s.vram[3][at]];
    memcpy(out + size_t(at) * 8, &px, 8);
  }
  for (int r = first_row / GLYPH_H; r < TEXT_ROWS && r * GLYPH_H < end_row; ++r) {
    for (int c = 0; c < TEXT_COLS; ++c) {
      const TextCell& cell = s.text[r][c];
      if (cell.half == 2 || cell.code == ' ' || cell.code == 0) continue;
      const Glyph& g = fonts.glyph(cell.code);
      const int width = cell.half == 1 ? 2 * CELL_W : CELL_W;
      for (int y = std::max(0, first_row - r * GLYPH_H); y < GLYPH_H && r * GLYPH_H + y < end_row; ++y) {
        const uint16_t bits = g.rows[y];
        if (!bits) continue;
        uint8_t* px = out + (r * GLYPH_H + y) * SCREEN_W + c * CELL_W;
        for (int x = 0; x < width && c * CELL_W + x < SCREEN_W; ++x)
          if (bits & (0x8000 >> x)) px[x] = TEXT_COLOR;
      }
    }
  }
}

namespace {

// expand[t]: 0xFF in the bytes of the pixels whose bits are set in t (bit 7
// the leftmost pixel, the first byte in memory).
struct Expand {
  uint64_t bytes[256];
  Expand() {
    for (int t = 0; t < 256; ++t) {
      bytes[t] = 0;
      for (int i = 0; i < 8; ++i)
        if (t >> (7 - i) & 1) bytes[t] |= uint64_t(0xFF) << (8 * i);
    }
  }
};

const Expand expand;

// Bit i set where a[i] and b[i] differ, for 16 bytes.
uint32_t differing16(const uint8_t* a, const uint8_t* b) {
#ifdef __SSE2__
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
#else
  uint32_t m = 0;
  for (int i = 0; i < 16; ++i)
    if (a[i] != b[i]) m |= 1u << i;
  return m;
#endif
}

bool draws(const TextCell& cell) { return !(cell.half == 2 || cell.code == ' ' || cell.code == 0); }

// The groups of row y that `groups` marks, as render_indexed draws them:
// the planes, then, when the row's text row has a character to draw
// (`text`), the text of each group's cell and of a double-width
// character's lead cell to its left.
void render_groups(const Screen& s, Fonts& fonts, uint8_t* out, int y, const RowGroups& groups, bool text) {
  const uint8_t *p0 = s.vram[0] + y * ROW_BYTES, *p1 = s.vram[1] + y * ROW_BYTES;
  const uint8_t *p2 = s.vram[2] + y * ROW_BYTES, *p3 = s.vram[3] + y * ROW_BYTES;
  uint8_t* const row = out + size_t(y) * SCREEN_W;
  for (int w = 0; w < 2; ++w)
    for (uint64_t bits = groups.bits[w]; bits; bits &= bits - 1) {
      const int g = 64 * w + std::countr_zero(bits);
      const uint64_t px = spread.bits[0][p0[g]] | spread.bits[1][p1[g]] | spread.bits[2][p2[g]] | spread.bits[3][p3[g]];
      memcpy(row + size_t(g) * CELL_W, &px, 8);
    }
  if (!text) return;
  const int r = y / GLYPH_H, gy = y % GLYPH_H;
  for (int w = 0; w < 2; ++w)
    for (uint64_t bits = groups.bits[w]; bits; bits &= bits - 1) {
      const int g = 64 * w + std::countr_zero(bits);
      unsigned t = 0;
      if (draws(s.text[r][g])) t = fonts.glyph(s.text[r][g].code).rows[gy] >> 8;
      if (g > 0 && s.text[r][g - 1].half == 1 && draws(s.text[r][g - 1]))
        t |= fonts.glyph(s.text[r][g - 1].code).rows[gy] & 0xFF;
      if (!t) continue;
      uint64_t px;
      memcpy(&px, row + size_t(g) * CELL_W, 8);
      const uint64_t m = expand.bytes[t];
      px = (px & ~m) | (m & 0x0101010101010101u * TEXT_COLOR);
      memcpy(row + size_t(g) * CELL_W, &px, 8);
    }
}

}  // namespace

ScreenPicture::ScreenPicture(Fonts& fonts) : fonts_(fonts), index_(size_t(SCREEN_W) * SCREEN_H, 0) {}

// A run's readers are its front-end and its recording, once each; a reader
// asked for again at every look would grow the run's memory, and its cost,
// without end, so past a few the process ends with the fault said.
constexpr size_t kMaxReaders = 8;

int ScreenPicture::add_reader() {
  if (readers_.size() == kMaxReaders) end_at_once(1, "internal error: the screen's picture has too many readers");
  Changes all;
  for (RowGroups& row : all.rows) row.bits[0] = ~uint64_t(0), row.bits[1] = (uint64_t(1) << (ROW_BYTES - 64)) - 1;
  all.first = 0, all.end = SCREEN_H;
  readers_.push_back(all);
  return int(readers_.size()) - 1;
}

void ScreenPicture::seen(int reader) {
  Changes& c = readers_[size_t(reader)];
  for (int y = c.first; y < c.end; ++y) c.rows[y] = RowGroups{};
  c.first = SCREEN_H, c.end = 0;
}

void ScreenPicture::mark(int y, const RowGroups& groups) {
  marked_.rows[y].bits[0] |= groups.bits[0];
  marked_.rows[y].bits[1] |= groups.bits[1];
  marked_.first = std::min(marked_.first, y);
  marked_.end = std::max(marked_.end, y + 1);
}

void ScreenPicture::update(const Screen& s) {
  if (have_ && s.version == last_.version) return;
  uint8_t colors[COLOR_COUNT + 1][3];
  render_colors(s, colors);
  if (!have_ || memcmp(colors, colors_, sizeof colors) != 0) {
    memcpy(colors_, colors, sizeof colors);
    ++colors_version_;
  }
  if (!have_) {
    render_indexed(s, fonts_, index_.data());
    last_ = s;
    for (int r = 0; r < TEXT_ROWS; ++r) text_drawn_[r] = std::any_of(std::begin(s.text[r]), std::end(s.text[r]), draws);
    have_ = true;
    return;  // every reader starts with the whole screen
  }
  // Only the parts whose counts moved are compared, 16 groups at a time.
  for (int k = 0; k < PLANE_COUNT; ++k) {
    if (s.plane_version[k] == last_.plane_version[k]) continue;
    const uint8_t* now = s.vram[k];
    uint8_t* was = last_.vram[k];
    for (int y = 0; y < SCREEN_H; ++y) {
      RowGroups changed;
      for (int j = 0; j < ROW_BYTES / 16; ++j) {
        const int at = y * ROW_BYTES + 16 * j;
        const uint32_t m = differing16(now + at, was + at);
        if (!m) continue;
        changed.bits[j / 4] |= uint64_t(m) << (16 * (j % 4));
        memcpy(was + at, now + at, 16);
      }
      if (changed.any()) mark(y, changed);
    }
  }
  if (s.text_version != last_.text_version) {
    for (int r = 0; r < TEXT_ROWS; ++r) {
      if (memcmp(s.text[r], last_.text[r], sizeof s.text[r]) == 0) continue;
      for (int c = 0; c < TEXT_COLS; ++c) {
        const TextCell &now = s.text[r][c], &was = last_.text[r][c];
        if (now == was) continue;
        // A double-width character's lead cell draws over the next one too.
        RowGroups cells;
        cells.bits[c >> 6] |= uint64_t(1) << (c & 63);
        if ((now.half == 1 || was.half == 1) && c + 1 < TEXT_COLS)
          cells.bits[(c + 1) >> 6] |= uint64_t(1) << ((c + 1) & 63);
        for (int y = r * GLYPH_H; y < (r + 1) * GLYPH_H; ++y) mark(y, cells);
        last_.text[r][c] = now;
      }
      text_drawn_[r] = std::any_of(std::begin(s.text[r]), std::end(s.text[r]), draws);
    }
  }
  for (int y = marked_.first; y < marked_.end; ++y) {
    RowGroups& row = marked_.rows[y];
    render_groups(s, fonts_, index_.data(), y, row, text_drawn_[y / GLYPH_H]);
    for (Changes& reader : readers_) {
      reader.rows[y].bits[0] |= row.bits[0];
      reader.rows[y].bits[1] |= row.bits[1];
    }
    row = RowGroups{};
  }
  for (Changes& reader : readers_)
    if (marked_.first < marked_.end) {
      reader.first = std::min(reader.first, marked_.first);
      reader.end = std::max(reader.end, marked_.end);
    }
  marked_.first = SCREEN_H, marked_.end = 0;
  memcpy(last_.palette, s.palette, sizeof s.palette);
  last_.version = s.version;
  memcpy(last_.plane_version, s.plane_version, sizeof s.plane_version);
  last_.text_version = s.text_version;
}

void render_colors(const Screen& s, uint8_t rgb[COLOR_COUNT + 1][3]) {
  for (int i = 0; i < COLOR_COUNT; ++i)
    for (int k = 0; k < 3; ++k) rgb[i][k] = uint8_t(s.palette[i][k] * 17);
  for (int k = 0; k < 3; ++k) rgb[TEXT_COLOR][k] = TEXT_RGB[k];
}

void pixel_map(const uint8_t rgb[COLOR_COUNT + 1][3], int red_shift, int green_shift, int blue_shift, uint32_t rest,
               uint32_t out[COLOR_COUNT + 1]) {
  for (int i = 0; i <= COLOR_COUNT; ++i)
    out[i] = rest | uint32_t(rgb[i][0]) << red_shift | uint32_t(rgb[i][1]) << green_shift |
             uint32_t(rgb[i][2]) << blue_shift;
}

std::string text_row_sjis(const TextCell (&row)[TEXT_COLS]) {
  std::string sjis;
  for (const TextCell& cell : row) {
    if (cell.half == 2) continue;  // the second half of the character before
    if (cell.code > 0xFF) sjis += char(cell.code >> 8);
    sjis += char(cell.code & 0xFF);
  }
  return sjis;
}

void render_rgb(const Screen& s, Fonts& fonts, uint8_t* out) {
  std::vector<uint8_t> idx(size_t(SCREEN_W) * SCREEN_H);
  uint8_t colors[COLOR_COUNT + 1][3];
  render_indexed(s, fonts, idx.data());
  render_colors(s, colors);
  for (int i = 0; i < SCREEN_W * SCREEN_H; ++i) {
    const uint8_t* c = colors[idx[i]];
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
}

}  // namespace pc98
