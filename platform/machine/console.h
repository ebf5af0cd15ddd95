// console.h - where the DOS standard output goes: the process's standard
// output, converted for the terminal (console.cpp), or a web page's console
// area (frontends/web.cpp). Written whole and at once.
#pragma once

#include <string>
#include <vector>

namespace pc98 {

struct ConsolePiece {
  std::string bytes;
  bool sjis = true;  // the program's text; false: the user's own, as given
};

void console_out(const std::vector<ConsolePiece>& pieces);

}  // namespace pc98
