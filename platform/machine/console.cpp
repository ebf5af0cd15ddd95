// console.cpp - the DOS standard output on the process's standard output,
// in the terminal's character set, shown at once.
#include "platform/machine/console.h"

#include <cerrno>
#include <cstdio>

#include "platform/core/core.h"
#include "platform/machine/sjis.h"

namespace pc98 {

void console_out(const std::string& sjis) {
  const std::string out = sjis_to_terminal(sjis);
  errno = 0;
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) note_stdout_failure(errno);
}

}  // namespace pc98
