// console.h - where the DOS standard output goes: the process's standard
// output, converted for the terminal (console.cpp), or a web page's console
// area (web.cpp). The bytes are Shift-JIS, written whole and at once.
#pragma once

#include <string>

namespace pc98 {

void console_out(const std::string& sjis);

}  // namespace pc98
