// count.h - the one reading of a count given by the user (a tick in an
// option or a script, a window scale): decimal digits only, no sign, no
// white space, within int64_t.
#pragma once

#include <cstdint>
#include <string>

namespace pc98 {

// True, with the value, when `s` is such a count and at least `min`.
bool parse_count(const std::string& s, int64_t min, int64_t* out);

}  // namespace pc98
