// What the tests ask of an X server: the close button's request, sent to a
// window as a window manager would, the pixels the server shows, how often
// they change, and a window of the test's own laid over another.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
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

// The window's pixels as the X server has them, as RGB, and its size; with
// `on_screen`, what the screen shows where the window is (another window
// over it, or what it left, included).
bool x_window_picture(const std::string& display, unsigned long window, std::vector<uint8_t>* rgb, int* width,
                      int* height, bool on_screen) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  x_error = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  XWindowAttributes attrs{};
  bool ok = XGetWindowAttributes(dpy, window, &attrs) != 0 && !x_error;
  int x = 0, y = 0;
  Window from = window, child = 0;
  if (ok && on_screen) {
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    from = DefaultRootWindow(dpy);
  }
  XImage* image =
      ok ? XGetImage(dpy, from, x, y, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap) : nullptr;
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

namespace {

// The connections that hold the test's own windows: closing one destroys
// its window.
std::vector<std::pair<unsigned long, Display*>> covers;

}  // namespace

// A window of the test's own, white, over the part (x, y, w, h) of
// `window` (in its coordinates), mapped on top of it with no window
// manager placing it (override-redirect); its id, or 0.
unsigned long x_cover(const std::string& display, unsigned long window, int x, int y, int w, int h) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return 0;
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
  const Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), rx, ry, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  covers.push_back({cover, dpy});
  return cover;
}

// Takes the window away again: what it lay over is exposed.
void x_uncover(unsigned long cover) {
  for (auto it = covers.begin(); it != covers.end(); ++it)
    if (it->first == cover) {
      XDestroyWindow(it->second, cover);
      XSync(it->second, False);
      XCloseDisplay(it->second);
      covers.erase(it);
      return;
    }
}

// Watches the part (x, y, w, h) of `window` for `seconds`, as fast as the
// server answers: the times (seconds from the start) at which it showed
// something other than the time before. False if it cannot be read.
bool x_changes(const std::string& display, unsigned long window, int x, int y, int w, int h, double seconds,
               std::vector<double>* changes) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  x_error = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  std::string before;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (;;) {
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (at >= seconds) break;
    XImage* image = XGetImage(dpy, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    XSync(dpy, False);
    if (!image || x_error) {
      if (image) XDestroyImage(image);
      ok = false;
      break;
    }
    std::string now(image->data, size_t(image->bytes_per_line) * size_t(h));
    XDestroyImage(image);
    if (!before.empty() && now != before) changes->push_back(at);
    before = std::move(now);
  }
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  return ok;
}
