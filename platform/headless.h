// headless.h - the machine without a display, on a virtual clock.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace pc98 {

// `script` is the --input file ("" for none); `max_ticks` the --max-ticks
// limit. Ends the process with status 2 on a bad script.
std::unique_ptr<Frontend> make_headless(const std::string& script, int64_t max_ticks);

// The window on the real clock (window.cpp); null when built without it.
std::unique_ptr<Frontend> make_window(int scale, bool aspect, int64_t max_ticks);

}  // namespace pc98
