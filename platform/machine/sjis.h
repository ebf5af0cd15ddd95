// sjis.h - Shift-JIS, the character set of the PC-9801 console, and the
// conversions the layer needs: to the terminal's character set, to UTF-8
// and to the JIS codes that the bitmap font is indexed by.
#pragma once

#include <cstdint>
#include <string>

namespace pc98 {

// Lead byte of a double-byte character.
inline bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sjis_trail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Shift-JIS text as UTF-8; bytes that do not convert become U+FFFD.
std::string sjis_to_utf8(const std::string& sjis);
// Shift-JIS text in the terminal's character set: unchanged where the
// locale's codeset is Shift_JIS or CP932, UTF-8 otherwise.
std::string sjis_to_terminal(const std::string& sjis);
// The JIS X 0208 row-cell code (such as 2223h) of a double-byte character.
uint16_t sjis_to_jis(uint16_t sjis);

}  // namespace pc98
