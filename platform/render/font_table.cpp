// font_table.cpp - the fonts as the table made at build time: nothing to
// load.
#include "platform/render/font_table.h"

#include <algorithm>

namespace pc98 {

struct Fonts::Faces {};

Fonts::Fonts() = default;
Fonts::~Fonts() = default;

const Glyph& Fonts::glyph(uint16_t code) {
  static const Glyph blank;
  const GlyphEntry* end = GLYPH_TABLE + GLYPH_COUNT;
  const GlyphEntry* e =
      std::lower_bound(GLYPH_TABLE, end, code, [](const GlyphEntry& g, uint16_t c) { return g.code < c; });
  if (e == end || e->code != code) return blank;
  static_assert(sizeof(Glyph) == sizeof(e->rows));
  return *reinterpret_cast<const Glyph*>(e->rows);
}

}  // namespace pc98
