// window_x11.h - the window's X connection, under SDL: Xlib's handlers for
// its errors, and the wait on the connection for input or a deadline.
//
// A connection that breaks (the server killed) ends the run in order at
// once, without touching the display again; a window that another program
// destroys is noted, for the front-end to end the run the same way. Errors
// that are answers (a server that cannot share memory) can be trapped.
// X11 only: where SDL runs on another video driver, none of this is used.
//
// Threads: the main thread only, as SDL and Xlib are used.
#pragma once

#include <X11/Xlib.h>

#include "platform/run/frontend.h"

namespace pc98::x11 {

// Installs the handlers: before SDL starts, so that SDL's own error handler
// passes errors on to them and puts them back when it closes the display.
// A lost connection ends the run through `host`.
void install_handlers(DisplayHost& host);

// True once the connection to the X server is gone: nothing may touch the
// display after that, not even to close the window.
bool display_lost();

// The window whose loss (another program destroyed it) is watched for, or
// 0 for none; and whether it is gone: an error for a request on it that
// says it does not exist, or its DestroyNotify (see destroyed_by).
void watch_window(XID window);
bool window_destroyed();
// Notes the window's loss when `event` is the watched window's DestroyNotify.
void destroyed_by(const XEvent& event);

// Errors of the requests made while one lives are caught and counted
// instead of ending the process: `failed` after an XSync.
class ErrorTrap {
 public:
  ErrorTrap();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed() const;
};

// Sleeps until `deadline` or until the connection `dpy` (its descriptor
// `fd`) has input: true for input (events Xlib holds already among it).
bool wait_for_input(Display* dpy, int fd, Clock::time_point deadline);

}  // namespace pc98::x11
