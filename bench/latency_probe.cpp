// latency_probe.cpp - the time from SHIFT to the picture: presses and lets
// go of SHIFT through the X server's test extension, each time 1.1 to 1.6 s
// after the last (past the SHIFT test's 100 ticks, at a random phase of the
// ticks and frames), and reads the window's pixels of the SHIFT test's
// marker (text row 3, columns 65 and 66) until they change. Prints each
// latency in milliseconds, one a line.
//   latency_probe WINDOW_ID COUNT
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kX = 64 * 8, kY = 2 * 16, kW = 16, kH = 16;  // the marker's cells

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleep_for(double s) {
  const timespec ts{time_t(s), long((s - double(time_t(s))) * 1e9)};
  nanosleep(&ts, nullptr);
}

std::vector<unsigned long> marker(Display* dpy, Window win) {
  std::vector<unsigned long> px;
  XImage* image = XGetImage(dpy, win, kX, kY, kW, kH, AllPlanes, ZPixmap);
  if (!image) return px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: latency_probe WINDOW_ID COUNT\n");
    return 2;
  }
  const Window win = Window(strtoul(argv[1], nullptr, 0));
  const int count = atoi(argv[2]);
  Display* dpy = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!dpy || !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    fprintf(stderr, "latency_probe: no display with the test extension\n");
    return 1;
  }
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> pause(1.1, 1.6);
  int missed = 0;
  for (int i = 0; i < count; ++i) {
    sleep_for(pause(random));
    const std::vector<unsigned long> before = marker(dpy, win);
    const double t0 = now();
    XTestFakeKeyEvent(dpy, shift, i % 2 == 0, CurrentTime);
    XFlush(dpy);
    bool seen = false;
    while (!seen && now() - t0 < 0.5) seen = marker(dpy, win) != before;
    if (seen)
      printf("%.3f\n", 1000 * (now() - t0));
    else
      ++missed;
  }
  if (count % 2) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
  XCloseDisplay(dpy);
  if (missed) fprintf(stderr, "latency_probe: %d changes of SHIFT not seen within 0.5 s\n", missed);
  return missed ? 1 : 0;
}
