// render.cpp - planes, palette and text into pixels.
#include "platform/render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/font.h"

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
          // Bit 7 is the leftmost pixel: b = 0x80 lights only px[0], b = 0x01 only px[7].
          const int on = b >> (7 - i) & 1;
          px[i] = uint8_t(color_index(k == 0 ? on : 0, k == 1 ? on : 0, k == 2 ? on : 0, k == 3 ? on : 0));
        }
        // Copied as bytes, not built by shifts, so the pixels keep their memory order on either
        // endianness; render_indexed stores the word back the same way.
        memcpy(&bits[k][b], px, 8);
      }
  }
};

const Spread spread;

}  // namespace

// Planes first, then text: the plane pass overwrites every pixel of the rows, while the text pass
// sets only lit glyph pixels and leaves the picture showing between them.
void render_indexed(const Screen& s, uint8_t* out, int first_row, int end_row) {
  for (int at = first_row * ROW_BYTES; at < end_row * ROW_BYTES; ++at) {
    const uint64_t px = spread.bits[0][s.vram[0][at]] | spread.bits[1][s.vram[1][at]] | spread.bits[2][s.vram[2][at]] |
                        spread.bits[3][s.vram[3][at]];
    memcpy(out + size_t(at) * 8, &px, 8);
  }
  // Starts at the text row holding first_row, which may begin above it; the loop over y then skips
  // the glyph lines outside the range.
  for (int r = first_row / GLYPH_H; r < TEXT_ROWS && r * GLYPH_H < end_row; ++r) {
    for (int c = 0; c < TEXT_COLS; ++c) {
      const TextCell& cell = s.text[r][c];
      // A cell with half 1 is drawn two cells wide, so one with half 2 draws nothing itself.
      if (cell.half == 2 || cell.code == ' ' || cell.code == 0) continue;
      const Glyph& g = glyph_for(cell.code);
      const int width = cell.half == 1 ? 2 * CELL_W : CELL_W;
      for (int y = std::max(0, first_row - r * GLYPH_H); y < GLYPH_H && r * GLYPH_H + y < end_row; ++y) {
        const uint16_t bits = g.rows[y];
        if (!bits) continue;
        uint8_t* px = out + (r * GLYPH_H + y) * SCREEN_W + c * CELL_W;
        // Bit 15 is the leftmost pixel. The second bound cuts a wide glyph at the right edge,
        // where it would otherwise run into the next pixel row.
        for (int x = 0; x < width && c * CELL_W + x < SCREEN_W; ++x)
          if (bits & (0x8000 >> x)) px[x] = TEXT_COLOR;
      }
    }
  }
}

ScreenPicture::ScreenPicture() : index_(size_t(SCREEN_W) * SCREEN_H, 0) {}

void ScreenPicture::update(const Screen& s) {
  if (have_ && s.version == last_.version) return;
  uint8_t colors[COLOR_COUNT + 1][3];
  render_colors(s, colors);
  // A palette change moves only colors_version_: index_ holds indexes, not colours, so no row is
  // rendered again for it.
  if (!have_ || memcmp(colors, colors_, sizeof colors) != 0) {
    memcpy(colors_, colors, sizeof colors);
    ++colors_version_;
  }
  // Only the parts whose counts moved are compared, and copied.
  bool planes[PLANE_COUNT];
  // A moved count only makes a plane worth comparing; the memcmp in `changed` decides row by row.
  for (int k = 0; k < PLANE_COUNT; ++k) planes[k] = !have_ || s.plane_version[k] != last_.plane_version[k];
  const bool text = !have_ || s.text_version != last_.text_version;
  auto changed = [&](int y) {
    if (!have_) return true;
    for (int k = 0; k < PLANE_COUNT; ++k)
      if (planes[k] && memcmp(&s.vram[k][y * ROW_BYTES], &last_.vram[k][y * ROW_BYTES], ROW_BYTES) != 0) return true;
    const int r = y / GLYPH_H;
    return text && memcmp(s.text[r], last_.text[r], sizeof s.text[r]) != 0;
  };
  int y = 0;
  while (y < SCREEN_H) {
    if (!changed(y)) {
      ++y;
      continue;
    }
    int end = y + 1;
    while (end < SCREEN_H && changed(end)) ++end;
    // Both layers are redrawn even if one changed, as the plane pass wipes the text.
    render_indexed(s, index_.data(), y, end);
    // One counter serves all rows: after version 10, a run of two rows gets 11 and 12, so a reader
    // can keep just the highest number it has seen.
    for (int r = y; r < end; ++r) row_version_[r] = ++version_;
    y = end;
  }
  // Only after the loop, since `changed` compares against last_.
  for (int k = 0; k < PLANE_COUNT; ++k)
    if (planes[k]) memcpy(last_.vram[k], s.vram[k], PLANE_BYTES);
  if (text) memcpy(last_.text, s.text, sizeof s.text);
  memcpy(last_.palette, s.palette, sizeof s.palette);
  last_.version = s.version;
  memcpy(last_.plane_version, s.plane_version, sizeof s.plane_version);
  last_.text_version = s.text_version;
  have_ = true;
}

void render_colors(const Screen& s, uint8_t rgb[COLOR_COUNT + 1][3]) {
  // Level 15 gives 15 * 17 = 255, so the product always fits a byte for levels 0..15.
  for (int i = 0; i < COLOR_COUNT; ++i)
    for (int k = 0; k < 3; ++k) rgb[i][k] = uint8_t(s.palette[i][k] * 17);
  for (int k = 0; k < 3; ++k) rgb[TEXT_COLOR][k] = TEXT_RGB[k];
}

void render_rgb(const Screen& s, uint8_t* out) {
  // Renders the whole screen afresh into its own buffer, independent of any ScreenPicture.
  std::vector<uint8_t> idx(size_t(SCREEN_W) * SCREEN_H);
  uint8_t colors[COLOR_COUNT + 1][3];
  render_indexed(s, idx.data());
  render_colors(s, colors);
  for (int i = 0; i < SCREEN_W * SCREEN_H; ++i) {
    const uint8_t* c = colors[idx[i]];
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
}

}  // namespace pc98
