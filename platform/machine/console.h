// console.h - where the DOS standard output goes: the process's standard
// output, converted for the terminal (console.cpp), or a web page's console
// area (frontends/web.cpp). Written whole and at once.
//
// The program's own text is Shift-JIS. Text that came from the command line
// (a file name in a message) is already in the user's character set and is
// passed on as it is.
#pragma once

#include <string>
#include <vector>

namespace pc98 {

struct ConsolePiece {
  std::string bytes;
  bool sjis = true;  // the program's text; false: the user's own, as given
};

void console_out(const std::vector<ConsolePiece>& pieces);

// The command line's arguments, so that text taken from them is known as
// the user's own.
void console_arguments(int argc, char** argv);
// True when `s` lies within one of those arguments.
bool console_argument(const char* s);

}  // namespace pc98
