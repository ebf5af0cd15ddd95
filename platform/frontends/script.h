// script.h - the input script of a headless run: one event a line,
// "TIME key [C]" (a keystroke; C, one character, its code, Enter without
// it), "TIME shift down", "TIME shift up"; "#" starts a comment. TIME is a
// tick, seen by that tick's pass, or "TICK+N": the N-th moment after tick
// TICK's pass at which input came, each with a pass of its own before the
// next tick, as input between two ticks has in a window. A line may be at
// most 1 MiB long, a script at most 16 MiB (an input that never ends is
// refused once it has gone past that).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/run/frontend.h"

namespace pc98 {

struct ScriptEvent {
  Moment at;
  InputEvent input;
};

// Reads the lines of `f` and sorts the events by moment (stable). False, with
// "LINE: reason" or a reason, on the first bad line, a line longer than
// 1 MiB or a read error.
bool parse_script(FILE* f, std::vector<ScriptEvent>* events, std::string* why);
// The script in `file`; ends the process with status 2, naming the file
// and line, when it cannot be used.
std::vector<ScriptEvent> read_script(const std::string& file);

}  // namespace pc98
