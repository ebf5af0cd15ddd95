// font.cpp - loads the bitmap fonts through FreeType, on first use.
//
// The font directory can be moved with QUELVORN_FONT_DIR.
#include "platform/render/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/machine/sjis.h"

namespace pc98 {

namespace {

constexpr const char* kFontDir = "/usr/share/fonts/X11/misc";
constexpr const char* kHalfFont = "shnm8x16r.pcf.gz";  // JIS X 0201
constexpr const char* kFullFont = "shnmk16.pcf.gz";    // JIS X 0208

}  // namespace

// Holds the FreeType state behind glyph(), built by its first call. A face that failed to load
// stays null, and render() then gives blank glyphs.
struct Fonts::Faces {
  FT_Library lib = nullptr;
  FT_Face half = nullptr;
  FT_Face full = nullptr;
  // Keyed by Shift-JIS code. glyph() hands out references into it, which stay valid as the map
  // grows because rehashing does not move its elements.
  std::unordered_map<uint16_t, Glyph> cache;

  // Faces go before the library, since FT_Done_FreeType also destroys the faces still open on it.
  ~Faces() {
    if (half) FT_Done_Face(half);
    if (full) FT_Done_Face(full);
    if (lib) FT_Done_FreeType(lib);
  }
  Faces() {
    const char* dir = getenv("QUELVORN_FONT_DIR");
    // An empty variable counts as unset.
    std::string base = dir && *dir ? dir : kFontDir;
    if (FT_Init_FreeType(&lib) != 0) return;
    half = open(base + "/" + kHalfFont);
    full = open(base + "/" + kFullFont);
  }
  FT_Face open(const std::string& path) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
      fprintf(stderr, "quelvorn: cannot load the text font %s (install xfonts-shinonome)\n", path.c_str());
      return nullptr;
    }
    // FreeType by itself selects only a Unicode charmap, while glyph() looks up codes in the
    // font's own encoding.
    if (face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    return face;
  }
  Glyph render(FT_Face face, unsigned code, int width) {
    Glyph g;
    if (!face) return g;
    FT_UInt index = FT_Get_Char_Index(face, code);
    // Index 0 means the font has no such character.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return g;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    const int ascent = int(face->size->metrics.ascender >> 6);
    for (unsigned y = 0; y < bm.rows; ++y) {
      int row = ascent - slot->bitmap_top + int(y);
      if (row < 0 || row >= GLYPH_H) continue;
      for (unsigned x = 0; x < bm.width; ++x) {
        int col = slot->bitmap_left + int(x);
        if (col < 0 || col >= width) continue;
        // Both sides put the leftmost pixel in the highest bit: x = 10 tests 0x20 of byte 1.
        if (bm.buffer[y * unsigned(bm.pitch) + x / 8] & (0x80 >> (x % 8))) g.rows[row] |= uint16_t(0x8000 >> col);
      }
    }
    return g;
  }
};

Fonts::Fonts() = default;
Fonts::~Fonts() = default;

const Glyph& Fonts::glyph(uint16_t code) {
  if (!faces_) faces_ = std::make_unique<Faces>();
  Faces& f = *faces_;
  auto it = f.cache.find(code);
  if (it != f.cache.end()) return it->second;
  // Blank results are cached too, so a missing character is looked up once.
  Glyph g = code > 0xFF ? f.render(f.full, sjis_to_jis(code), 2 * CELL_W) : f.render(f.half, code, CELL_W);
  return f.cache.emplace(code, g).first->second;
}

}  // namespace pc98
