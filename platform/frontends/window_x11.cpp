// window_x11.cpp - the window's X connection: Xlib's error handlers and the
// wait on the connection (see window_x11.h).
#include "platform/frontends/window_x11.h"

#include <X11/Xproto.h>
#include <poll.h>

#include <chrono>

#include "platform/process/process.h"

namespace pc98::x11 {

namespace {

bool lost = false;
DisplayHost* display_host = nullptr;   // the run the window is open for
XErrorHandler xlib_handler = nullptr;  // Xlib's own, for every other error
int trapping = 0;                      // an error is an answer, not a fault
bool trapped = false;
XID watched = 0;
bool destroyed = false;

// SDL wakes its event wait by sending an event to the window over a second
// connection; one that reaches the server after the window was closed fails
// with BadWindow, which Xlib's default handler would turn into exit(1). The
// error is read when SDL closes that connection. Requests on the watched
// window that find it gone mean that another program destroyed it; Xlib's
// default handler would end the process with its raw report.
int on_error(Display* dpy, XErrorEvent* e) {
  if (trapping) {
    trapped = true;
    return 0;
  }
  if (watched && e->resourceid == watched && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
    destroyed = true;
    return 0;
  }
  if (e->request_code == X_SendEvent && e->error_code == BadWindow) return 0;
  return xlib_handler ? xlib_handler(dpy, e) : 0;
}

// The X server went away (killed, or the connection broken). Xlib ends the
// process when this returns, so the run ends here, without the display.
int on_io_error(Display*) {
  lost = true;
  if (display_host) display_host->display_lost("lost the connection to the display");
  end_at_once(1, "lost the connection to the display");
}

}  // namespace

void install_handlers(DisplayHost& host) {
  display_host = &host;
  if (!xlib_handler) xlib_handler = XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
}

bool display_lost() { return lost; }

void watch_window(XID window) {
  watched = window;
  destroyed = false;
}

bool window_destroyed() { return destroyed; }

void destroyed_by(const XEvent& event) {
  if (watched && event.type == DestroyNotify && event.xdestroywindow.window == watched) destroyed = true;
}

ErrorTrap::ErrorTrap() {
  if (trapping++ == 0) trapped = false;
}

ErrorTrap::~ErrorTrap() { --trapping; }

bool ErrorTrap::failed() const { return trapped; }

bool wait_for_input(Display* dpy, int fd, Clock::time_point deadline) {
  if (XEventsQueued(dpy, QueuedAlready) > 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const timespec ts{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
  pollfd pfd{fd, POLLIN, 0};
  return ppoll(&pfd, 1, &ts, nullptr) > 0;
}

}  // namespace pc98::x11
