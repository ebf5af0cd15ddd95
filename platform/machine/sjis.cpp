// sjis.cpp - Shift-JIS conversions through iconv.
#include "platform/machine/sjis.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace pc98 {

namespace {

// CP932 keeps 5Ch as the backslash, as the console's ASCII half shows it.
iconv_t utf8_converter() {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  return cd;
}

bool terminal_is_sjis() {
  // Worked out once, on the first call, so a locale set later has no effect here.
  static const bool sjis = [] {
    const char* cs = nl_langinfo(CODESET);
    if (!cs) return false;
    for (const char* name : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J", "MS_KANJI"})
      if (strcasecmp(cs, name) == 0) return true;
    return false;
  }();
  return sjis;
}

}  // namespace

std::string sjis_to_utf8(const std::string& sjis) {
  std::string out;
  iconv_t cd = utf8_converter();
  if (cd == iconv_t(-1)) return sjis;
  // The descriptor is shared by all calls; this clears any state left by the last one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(sjis.data());
  size_t in_left = sjis.size();
  char buf[256];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, size_t(o - buf));
    // E2BIG only means `buf` is full: `in` has moved on and the next pass continues from there.
    if (r == size_t(-1) && errno != E2BIG) {
      // An invalid or cut-off sequence: one replacement, then on.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  return out;
}

std::string sjis_to_terminal(const std::string& sjis) { return terminal_is_sjis() ? sjis : sjis_to_utf8(sjis); }

uint16_t sjis_to_jis(uint16_t sjis) {
  unsigned hi = sjis >> 8, lo = sjis & 0xFF;
  // Each lead byte covers two JIS rows, the trail byte choosing between them: 81A1h gives 11h,
  // doubled to 22h, and A1h - 7Eh = 23h, so 2223h.
  hi -= hi >= 0xE0 ? 0xB0 : 0x70;
  hi <<= 1;
  if (lo >= 0x9F) {
    lo -= 0x7E;
  } else {
    // The lower row of the pair: 8140h gives 2121h. Trails from 80h subtract one more, closing the
    // gap at 7Fh.
    --hi;
    lo -= lo >= 0x80 ? 0x20 : 0x1F;
  }
  return uint16_t(hi << 8 | lo);
}

}  // namespace pc98
