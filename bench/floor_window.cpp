// floor_window.cpp - the floor for the window's CPU: a bare Xlib window that
// shows the same pictures at the same 60 frames a second and puts the same
// rows, and nothing else. The pictures are the headless captures of every
// tick of -on (DIR/T.png for T = 0, 1, ...), read before the clock starts;
// frame k shows the capture of the tick that k / 60 s falls in. The groups
// of 8 pixels that differ from the frame before are found before the clock
// starts too; at each frame they are widened to the scale, written into an
// image shared with the X server (MIT-SHM) and put as one rectangle, as the
// program's surface path does. With --no-shm the image is
// sent over the connection (XPutImage), as on a display that cannot share
// memory.
//
// Prints the CPU of the process (getrusage, all threads) while it plays, as a
// share of one core, and the play's length:
//   floor_window DIR [--scale N] [--no-shm]
//   -> "cpu 0.94% play 4.000 s frames 241"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 400, kTickNs = 10000000;
constexpr int64_t kFrameNs = 1000000000 / 60;

using Picture = std::vector<uint8_t>;  // kW * kH colour indexes

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The captures as indexes into one table of colours.
bool load(const std::string& dir, std::vector<Picture>* pictures, std::vector<uint32_t>* rgb) {
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (int t = 0;; ++t) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string file = dir + "/" + std::to_string(t) + ".png";
    if (!png_image_begin_read_from_file(&image, file.c_str())) return t > 0;
    image.format = PNG_FORMAT_RGB;
    if (image.width != kW || image.height != kH || !png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
      fprintf(stderr, "floor_window: %s: not a 640x400 picture\n", file.c_str());
      return false;
    }
    Picture p(size_t(kW) * kH);
    for (size_t i = 0; i < p.size(); ++i) {
      const uint32_t c = uint32_t(px[3 * i]) << 16 | uint32_t(px[3 * i + 1]) << 8 | px[3 * i + 2];
      auto at = std::find(rgb->begin(), rgb->end(), c);
      if (at == rgb->end()) at = rgb->insert(rgb->end(), c);
      p[i] = uint8_t(at - rgb->begin());
    }
    pictures->push_back(std::move(p));
  }
}

// The window and its image.
struct Out {
  Display* dpy;
  Window win;
  GC gc;
  XImage* image;
  bool shm;
  int scale;
  uint32_t map[256];
};

// The runs of groups of 8 pixels that one frame writes: row, first group,
// end group.
struct Run {
  int16_t y, g0, g1;
};
using Plan = std::vector<Run>;

// The groups of `now` that differ from `was` (all of it when null).
Plan plan(const Picture& now, const Picture* was) {
  Plan runs;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* a = &now[size_t(y) * kW];
    const uint8_t* b = was ? &(*was)[size_t(y) * kW] : nullptr;
    auto same = [&](int g) { return b && memcmp(a + g * 8, b + g * 8, 8) == 0; };
    for (int g = 0; g < kW / 8;) {
      if (same(g)) {
        ++g;
        continue;
      }
      int e = g + 1;
      while (e < kW / 8 && !same(e)) ++e;
      runs.push_back(Run{int16_t(y), int16_t(g), int16_t(e)});
      g = e;
    }
  }
  return runs;
}

// The runs of `now` widened and written, then the rectangle they span put.
void show(Out& o, const Picture& now, const Plan& runs) {
  if (runs.empty()) return;
  const int scale = o.scale;
  uint32_t* const pixels = reinterpret_cast<uint32_t*>(o.image->data);
  const size_t pitch = size_t(o.image->bytes_per_line) / 4;
  int top = kH * scale, bottom = 0, left = kW * scale, right = 0;
  for (const Run& r : runs) {
    const uint8_t* a = &now[size_t(r.y) * kW + size_t(r.g0) * 8];
    const int n = (r.g1 - r.g0) * 8;
    uint32_t* const first = pixels + size_t(r.y * scale) * pitch + size_t(r.g0 * 8 * scale);
    uint32_t* out = first;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < scale; ++k) *out++ = o.map[a[i]];
    for (int dy = 1; dy < scale; ++dy) memcpy(first + size_t(dy) * pitch, first, size_t(n * scale) * 4);
    left = std::min(left, r.g0 * 8 * scale), right = std::max(right, r.g1 * 8 * scale);
    top = std::min(top, r.y * scale), bottom = r.y * scale + scale;
  }
  const unsigned rw = unsigned(right - left), rh = unsigned(bottom - top);
  if (o.shm)
    XShmPutImage(o.dpy, o.win, o.gc, o.image, left, top, left, top, rw, rh, False);
  else
    XPutImage(o.dpy, o.win, o.gc, o.image, left, top, left, top, rw, rh);
  XFlush(o.dpy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor_window DIR [--scale N] [--no-shm]\n");
    return 2;
  }
  int scale = 1;
  bool shm = true;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "--scale") && i + 1 < argc) scale = atoi(argv[++i]);
    if (!strcmp(argv[i], "--no-shm")) shm = false;
  }
  std::vector<Picture> pictures;
  std::vector<uint32_t> rgb;
  if (!load(argv[1], &pictures, &rgb) || rgb.size() > 256) return 1;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "floor_window: no display\n");
    return 1;
  }
  const int w = kW * scale, h = kH * scale, screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const unsigned depth = unsigned(DefaultDepth(dpy, screen));
  const Window win =
      XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(w), unsigned(h), 0, 0, BlackPixel(dpy, screen));
  XStoreName(dpy, win, "floor_window");
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  for (XEvent e; XNextEvent(dpy, &e), e.type != Expose;) {
  }
  XSelectInput(dpy, win, NoEventMask);
  const GC gc = XCreateGC(dpy, win, 0, nullptr);
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  if (shm) {
    if (!XShmQueryExtension(dpy)) {
      fprintf(stderr, "floor_window: the display cannot share memory\n");
      return 1;
    }
    image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &info, unsigned(w), unsigned(h));
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(dpy, &info);
    XSync(dpy, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
  } else {
    image = XCreateImage(dpy, visual, depth, ZPixmap, 0, static_cast<char*>(calloc(size_t(w) * size_t(h), 4)),
                         unsigned(w), unsigned(h), 32, 0);
  }
  if (!image || image->bits_per_pixel != 32) {
    fprintf(stderr, "floor_window: not a 32-bit display\n");
    return 1;
  }
  Out o{dpy, win, gc, image, shm, scale, {}};
  for (size_t i = 0; i < rgb.size(); ++i)
    o.map[i] = uint32_t(rgb[i] >> 16) << std::countr_zero(visual->red_mask) |
               uint32_t(rgb[i] >> 8 & 0xFF) << std::countr_zero(visual->green_mask) |
               uint32_t(rgb[i] & 0xFF) << std::countr_zero(visual->blue_mask);
  // What each frame writes, worked out before the clock starts: frame k
  // shows the tick that began by k / 60 s.
  const int64_t last_tick = int64_t(pictures.size()) - 1;
  auto tick_of = [&](int64_t k) { return std::min(last_tick, k * kFrameNs / kTickNs); };
  std::vector<Plan> plans(1, plan(pictures[0], nullptr));
  for (int64_t k = 1; tick_of(k - 1) < last_tick; ++k)
    plans.push_back(plan(pictures[size_t(tick_of(k))], &pictures[size_t(tick_of(k - 1))]));
  show(o, pictures[0], plans[0]);
  XSync(dpy, False);
  const int64_t start = now_ns();
  const double cpu_start = cpu_seconds();
  int frames = 0;
  for (size_t k = 1; k < plans.size(); ++k) {
    const int64_t deadline = start + int64_t(k) * kFrameNs;
    const timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    show(o, pictures[size_t(tick_of(int64_t(k)))], plans[k]);
    ++frames;
  }
  const double play = double(now_ns() - start) / 1e9, cpu = cpu_seconds() - cpu_start;
  printf("cpu %.3f%% play %.3f s frames %d\n", 100 * cpu / play, play, frames);
  if (shm) XShmDetach(dpy, &info);
  XCloseDisplay(dpy);
  return 0;
}
