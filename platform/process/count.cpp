// count.cpp - counts given by the user.
#include "platform/process/count.h"

namespace pc98 {

bool parse_count(const std::string& s, int64_t min, int64_t* out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
    const int digit = ch - '0';
    // Tested before the multiplication, as signed overflow is undefined: after 922337203685477580
    // a 7 still fits, an 8 is refused.
    if (v > (INT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Every refusal leaves `*out` as it was.
  if (v < min) return false;
  *out = v;
  return true;
}

}  // namespace pc98
