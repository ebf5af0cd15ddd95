// font_table.h - the glyphs as a table made at build time from the fonts
// (glyph_table_tool.cpp), for a build without FreeType or font files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/render/font.h"

namespace pc98 {

struct GlyphEntry {
  uint16_t code;  // Shift-JIS, ascending
  uint16_t rows[GLYPH_H];
};

extern const GlyphEntry GLYPH_TABLE[];
extern const size_t GLYPH_COUNT;

}  // namespace pc98
