// What the tests ask of an X server: the close button's request, sent to a
// window as a window manager would, and the pixels the server shows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The window's pixels as the X server has them, as RGB, and its size.
bool x_window_picture(const std::string& display, unsigned long window, std::vector<uint8_t>* rgb, int* width,
                      int* height) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  x_error = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  XWindowAttributes attrs{};
  bool ok = XGetWindowAttributes(dpy, window, &attrs) != 0 && !x_error;
  XImage* image =
      ok ? XGetImage(dpy, window, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap) : nullptr;
  XSync(dpy, False);
  ok = image && !x_error;
  if (ok) {
    *width = attrs.width, *height = attrs.height;
    rgb->resize(size_t(attrs.width) * size_t(attrs.height) * 3);
    auto channel = [](unsigned long px, unsigned long mask) {
      if (!mask) return uint8_t(0);
      int shift = 0;
      while (!(mask >> shift & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return uint8_t(((px & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long px = XGetPixel(image, x, y);
        uint8_t* out = &(*rgb)[(size_t(y) * size_t(attrs.width) + size_t(x)) * 3];
        out[0] = channel(px, image->red_mask), out[1] = channel(px, image->green_mask),
        out[2] = channel(px, image->blue_mask);
      }
  }
  if (image) XDestroyImage(image);
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  return ok;
}
