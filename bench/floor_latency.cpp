// floor_latency.cpp - the floor for the time from SHIFT to the picture: a
// bare Xlib window on the program's 10 ms tick and 60 frames a second. Each
// tick takes the key events that have come and so the SHIFT state; the
// frame after a tick that changed it draws the marker (filled while SHIFT
// is up, empty while it is down) where the SHIFT test has its own. Runs
// until it is ended by a signal.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int64_t kTickNs = 10000000, kFrameNs = 1000000000 / 60;

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const int screen = DefaultScreen(dpy);
  const Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 640, 400, 0, 0, BlackPixel(dpy, screen));
  XStoreName(dpy, win, "floor_latency");
  const long pid = getpid();  // for xdotool search --pid, as SDL sets it
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | ExposureMask);
  XMapWindow(dpy, win);
  const GC gc = XCreateGC(dpy, win, 0, nullptr);
  const KeyCode left = XKeysymToKeycode(dpy, XK_Shift_L), right = XKeysymToKeycode(dpy, XK_Shift_R);
  bool shift = false, shown = true, drawn = false;
  const int64_t start = now_ns();
  int64_t tick = 1, frame = 1;
  for (;;) {
    const int64_t next = std::min(start + tick * kTickNs, start + frame * kFrameNs);
    const timespec ts{time_t(next / 1000000000), long(next % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    const int64_t t = now_ns();
    if (t >= start + tick * kTickNs) {
      tick = (t - start) / kTickNs + 1;
      while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if ((e.type == KeyPress || e.type == KeyRelease) && (e.xkey.keycode == left || e.xkey.keycode == right))
          shift = e.type == KeyPress;
        if (e.type == Expose) drawn = false;
      }
    }
    if (t >= start + frame * kFrameNs) {
      frame = (t - start) / kFrameNs + 1;
      if (!drawn || shown != !shift) {
        shown = !shift, drawn = true;
        XSetForeground(dpy, gc, BlackPixel(dpy, screen));
        XFillRectangle(dpy, win, gc, 64 * 8, 2 * 16, 16, 16);
        XSetForeground(dpy, gc, WhitePixel(dpy, screen));
        if (shown)
          XFillRectangle(dpy, win, gc, 64 * 8 + 2, 2 * 16 + 2, 12, 12);
        else
          XDrawRectangle(dpy, win, gc, 64 * 8 + 2, 2 * 16 + 2, 11, 11);
        XFlush(dpy);
      }
    }
  }
}
