// font.h - glyphs of the text screen, from the Shinonome 16-dot bitmap fonts
// (Debian's xfonts-shinonome): 8x16 for the single-byte JIS X 0201 set, as
// the PC-9801's text ROM has it (yen sign at 5Ch), and 16x16 for JIS X 0208.
#pragma once

#include <cstdint>
#include <memory>

namespace pc98 {

constexpr int GLYPH_H = 16;
constexpr int CELL_W = 8;

struct Glyph {
  uint16_t rows[GLYPH_H] = {};  // bit 15 is the leftmost pixel
};

// The fonts, loaded on first use (a missing font is said then, once), with
// the glyphs drawn so far. The run's owner holds one for whatever draws text.
class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // The glyph of a Shift-JIS code: a single byte, or a double-byte
  // character (16 pixels wide). Unknown codes, or no font, give a blank
  // glyph.
  const Glyph& glyph(uint16_t sjis_code);

 private:
  struct Faces;
  std::unique_ptr<Faces> faces_;
};

}  // namespace pc98
