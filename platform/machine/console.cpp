// console.cpp - the DOS standard output on the process's standard output,
// the program's Shift-JIS in the terminal's character set, shown at once.
#include "platform/machine/console.h"

#include <cerrno>
#include <cstdio>

#include "platform/machine/sjis.h"
#include "platform/process/process.h"

namespace pc98 {

void console_out(const std::vector<ConsolePiece>& pieces) {
  std::string out;
  for (const ConsolePiece& p : pieces) out += p.sjis ? sjis_to_terminal(p.bytes) : p.bytes;
  errno = 0;
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) note_stdout_failure(errno);
}

}  // namespace pc98
