// nowindow.cpp - the stand-in for a build without a window front-end.
#include "platform/frontends/frontends.h"

std::unique_ptr<pc98::Frontend> pc98::make_window(int, bool) { return nullptr; }

bool pc98::window_renderer_known(const std::string&, std::string*) { return true; }  // there is no window to draw
