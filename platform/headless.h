// headless.h - the machine without a display, on a virtual clock.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>
#include <string>

#include "platform/machine.h"

namespace pc98 {

// One line of an input script.
struct ScriptEvent {
  int64_t time;
  enum Kind { KEY, SHIFT_DOWN, SHIFT_UP } kind;
  int code;
};

// Reads script lines ("TIME key [C]", "TIME shift down", "TIME shift up",
// "#" to the line end a comment) and sorts them by time. False, with
// "LINE: reason" or a reason, on the first bad line, a line longer than
// 1 MiB or a read error.
bool parse_script(FILE* f, std::vector<ScriptEvent>* events, std::string* why);

// `script` is the --input file ("" for none); `max_ticks` the --max-ticks
// limit. Ends the process with status 2 on a bad script.
std::unique_ptr<Frontend> make_headless(const std::string& script, int64_t max_ticks);

// The window on the real clock (window.cpp); null when built without it.
std::unique_ptr<Frontend> make_window(int scale, bool aspect, int64_t max_ticks);

}  // namespace pc98
