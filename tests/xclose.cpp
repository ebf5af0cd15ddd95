// The close button's request, sent to a window as a window manager would.
#include <X11/Xlib.h>

#include <string>

bool send_close_request(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
  XFlush(dpy);
  XCloseDisplay(dpy);
  return sent;
}
