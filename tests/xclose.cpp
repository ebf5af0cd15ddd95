// The close button's request, sent to a window as a window manager would.
#include <X11/Xlib.h>

#include <string>

namespace {

// Xlib's default handler ends the process on any error; a window that has
// gone away is a failed request here, not the end of the test run.
bool x_error = false;
int note_error(Display*, XErrorEvent*) {
  x_error = true;
  return 0;
}

}  // namespace

bool send_close_request(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  x_error = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  return sent && !x_error;
}
