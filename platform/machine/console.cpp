// console.cpp - the DOS standard output on the process's standard output,
// in the terminal's character set, shown at once.
#include "platform/machine/console.h"

#include <cstdio>

#include "platform/machine/sjis.h"

namespace pc98 {

void console_out(const std::string& sjis) {
  const std::string out = sjis_to_terminal(sjis);
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

}  // namespace pc98
