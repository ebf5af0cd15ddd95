// glyph_table_tool.cpp - writes the text screen's glyphs, as the font
// loader gives them, into a C++ table for a build without FreeType or font
// files (the web page). Every printable single-byte code and every
// Shift-JIS double-byte code whose glyph has a pixel.
//   quelvorn_glyph_table OUT.cpp
#include <cstdio>
#include <vector>

#include "platform/machine/sjis.h"
#include "platform/render/font.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<uint16_t> codes;
  for (unsigned c = 0x20; c <= 0xFF; ++c)
    if (!pc98::sjis_lead(uint8_t(c))) codes.push_back(uint16_t(c));
  for (unsigned hi = 0x81; hi <= 0xFC; ++hi) {
    if (!pc98::sjis_lead(uint8_t(hi))) continue;
    for (unsigned lo = 0x40; lo <= 0xFC; ++lo)
      if (pc98::sjis_trail(uint8_t(lo))) codes.push_back(uint16_t(hi << 8 | lo));
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  fprintf(out,
          "// The text screen's glyphs, written by quelvorn_glyph_table from the fonts.\n"
          "#include \"platform/render/font_table.h\"\n\n"
          "namespace pc98 {\n\nconst GlyphEntry GLYPH_TABLE[] = {\n");
  size_t n = 0;
  pc98::Fonts fonts;
  for (uint16_t code : codes) {
    const pc98::Glyph& g = fonts.glyph(code);
    bool any = false;
    for (uint16_t row : g.rows) any |= row != 0;
    if (!any) continue;
    fprintf(out, "{0x%04X,{", code);
    for (int y = 0; y < pc98::GLYPH_H; ++y) fprintf(out, "%u%s", g.rows[y], y + 1 < pc98::GLYPH_H ? "," : "}},\n");
    ++n;
  }
  fprintf(out, "};\nconst size_t GLYPH_COUNT = %zu;\n\n}  // namespace pc98\n", n);
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
