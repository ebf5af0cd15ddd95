// window.cpp - the PC-9801 screen in an SDL2 window, on the real clock.
//
// The picture is the same renderer's output that the .png captures give,
// scaled by a whole number (the largest that fits the desktop, or --scale),
// optionally 1.2 times as tall as wide (--aspect, a 4:3 monitor of the
// time), letterboxed in full screen (F11 or Alt+Enter). Every other key
// press is a keystroke; SHIFT alone is not, and the shift-status byte
// follows either SHIFT key while the window has the focus.
//
// Presentation never waits for the display: the renderer is made without
// vsync and frames are paced to the display's refresh here. QUELVORN_RENDERER
// forces a path: "gpu" (SDL's accelerated renderer, even on a GPU emulated
// on the CPU), "software" (SDL's software renderer) or "surface" (the
// window's own pixels, scaled here: memory shared with the X server, or
// SDL's window surface where the server cannot share it).
//
// Threads: SDL is used on the main thread only; the core has it sleep in
// SDL's event wait until the next tick is due.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/core.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/keyboard.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

constexpr double kAspect = 1.2;                       // pixel height : width on a 4:3 monitor
constexpr auto kPumpEvery = std::chrono::seconds(1);  // a pump now and then all the same
constexpr int kMaxWiden = 16;                         // whole-number scales drawn group by group

// Set when the connection to the X server is gone: nothing may touch the
// display after that, not even to close the window.
bool display_lost = false;
XErrorHandler xlib_error_handler = nullptr;  // Xlib's own, for every other error
bool trapping_errors = false;                // an error is an answer, not a fault
bool trapped_error = false;

// SDL wakes its event wait by sending an event to the window over a second
// connection; one that reaches the server after the window was closed fails
// with BadWindow, which Xlib's default handler would turn into exit(1). The
// error is read when SDL closes that connection.
int on_x_error(Display* dpy, XErrorEvent* e) {
  if (trapping_errors) {
    trapped_error = true;
    return 0;
  }
  if (e->request_code == X_SendEvent && e->error_code == BadWindow) return 0;
  return xlib_error_handler ? xlib_error_handler(dpy, e) : 0;
}

// The X server went away (killed, or the connection broken). Xlib ends the
// process when this returns, so the run ends here, without the display.
int on_x_io_error(Display*) {
  display_lost = true;
  core().display_lost("lost the connection to the display");
}

// The window's pixels in memory shared with the X server (MIT-SHM). The
// server reads them when asked to and says nothing back: a reply or an event
// would wake the program between its ticks, and waiting for one (as SDL's
// window surface does after every update) costs a wake-up per frame. The
// next frame is written a refresh later, long after the server has read
// this one; a server so late that it has not would show a torn frame, as a
// display without vsync may.
class ShmImage {
 public:
  ~ShmImage() { release(false); }

  // An image of `w` x `h` for X window `xwin`; false when the server cannot
  // share memory (a remote display) or the window's pixels are not 32-bit
  // with 8 bits a colour.
  bool create(Display* dpy, XID xwin, int w, int h) {
    release(false);
    XWindowAttributes attrs{};
    if (!XShmQueryExtension(dpy) || !XGetWindowAttributes(dpy, xwin, &attrs)) return false;
    const Visual* v = attrs.visual;
    for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask})
      if (std::popcount(mask) != 8) return false;
    image_ =
        XShmCreateImage(dpy, attrs.visual, unsigned(attrs.depth), ZPixmap, nullptr, &info_, unsigned(w), unsigned(h));
    if (!image_) return false;
    if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst) return fail();
    info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (info_.shmid < 0) return fail();
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = image_->data = nullptr;
      shmctl(info_.shmid, IPC_RMID, nullptr);
      return fail();
    }
    info_.readOnly = False;
    trapping_errors = true, trapped_error = false;
    const bool attached = XShmAttach(dpy, &info_) && XSync(dpy, False) && !trapped_error;
    trapping_errors = false;
    shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    if (!attached) return fail();
    dpy_ = dpy, xwin_ = xwin, w_ = w, h_ = h;
    gc_ = XCreateGC(dpy, xwin, 0, nullptr);
    const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    for (int k = 0; k < 3; ++k) shift_[k] = std::countr_zero(masks[k]);
    return true;
  }

  // `lost`: the connection is gone, and only this side is let go.
  void release(bool lost) {
    if (dpy_ && !lost) {
      XShmDetach(dpy_, &info_);
      XFreeGC(dpy_, gc_);
      XFlush(dpy_);
    }
    dpy_ = nullptr;
    fail();
  }

  bool ready() const { return dpy_ != nullptr; }
  int width() const { return w_; }
  int height() const { return h_; }
  uint32_t* pixels() const { return reinterpret_cast<uint32_t*>(image_->data); }
  size_t pitch() const { return size_t(image_->bytes_per_line) / 4; }  // in pixels
  uint32_t pixel(uint8_t r, uint8_t g, uint8_t b) const {
    return uint32_t(r) << shift_[0] | uint32_t(g) << shift_[1] | uint32_t(b) << shift_[2];
  }
  // Shows the rectangle; nothing waits for the server.
  void put(int x, int y, int w, int h) {
    XShmPutImage(dpy_, xwin_, gc_, image_, x, y, x, y, unsigned(w), unsigned(h), False);
    XFlush(dpy_);
  }

 private:
  bool fail() {
    if (info_.shmaddr) shmdt(info_.shmaddr);
    info_.shmaddr = nullptr;
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);  // the structure only: the pixels were shared
    }
    image_ = nullptr;
    return false;
  }

  Display* dpy_ = nullptr;
  XID xwin_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  int w_ = 0, h_ = 0;
  int shift_[3] = {};
};

class Window final : public Frontend {
 public:
  Window(int scale, bool aspect, std::shared_ptr<ScreenPicture> picture)
      : scale_(scale), aspect_(aspect), picture_(std::move(picture)), reader_(picture_->add_reader()) {}
  ~Window() override { close(display_lost); }

  bool real_time() const override { return true; }
  bool close_requested() const override { return close_requested_; }

  bool open(std::string* why) override {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!(asked && *asked) && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
      *why = "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
      return false;
    }
    // Before SDL starts, so that SDL's own handler passes errors on to this
    // one and puts it back when it closes the display: a late error comes
    // in while SDL closes its connections.
    if (!xlib_error_handler) xlib_error_handler = XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *why = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    // Without a desktop SDL may fall back to drivers that show nothing.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) && !(asked && *asked)) {
      *why = "cannot open a window: no display (neither X11 nor Wayland)";
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    const int logical_h = aspect_ ? int(SCREEN_H * kAspect) : SCREEN_H;
    int scale = scale_;
    if (scale <= 0) {
      SDL_Rect usable{0, 0, SCREEN_W, logical_h};
      SDL_GetDisplayUsableBounds(0, &usable);
      scale = std::max(1, std::min(usable.w / SCREEN_W, usable.h / logical_h));
    }
    window_ = SDL_CreateWindow("Quelvorn", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_W * scale,
                               logical_h * scale, SDL_WINDOW_RESIZABLE);
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (window_ && SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11) {
      x_display_ = wm.info.x11.display;
      x_window_ = wm.info.x11.window;
      x_fd_ = ConnectionNumber(x_display_);
    }
    const char* forced = SDL_getenv("QUELVORN_RENDERER");
    const std::string path = forced ? forced : "";
    // No vsync: a present must never hold the program's thread for a
    // refresh; frames are paced in present().
    if (window_ && (path == "gpu" || (path.empty() && gpu_present())))
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ && path.empty() && renders_on_cpu(renderer_)) {
      // A GPU emulated on the CPU costs far more than SDL's own software
      // renderer for a picture that is only copied and scaled.
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (window_ && path == "software") renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (window_ && !renderer_ && (path == "gpu" || path == "software")) {
      *why = "cannot open a window: no " + path + " renderer (QUELVORN_RENDERER): " + SDL_GetError();
      close(false);
      return false;
    }
    if (renderer_) {
      texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
      SDL_RenderSetLogicalSize(renderer_, SCREEN_W, logical_h);
    } else if (window_) {
      // No GPU: the picture is scaled here straight into the window's
      // pixels, and only the groups that changed are sent.
      if (x_display_) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        use_surface_ = shm_.create(x_display_, x_window_, w, h);
      }
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_Surface* surface = use_surface_ ? nullptr : SDL_GetWindowSurface(window_);
      if (surface && surface->format->BytesPerPixel == 4) {
        use_surface_ = true;
      } else if (surface) {
        // Another pixel format (a 16-bit display): SDL's software renderer
        // converts the picture to it.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_) {
          texture_ =
              SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
          SDL_RenderSetLogicalSize(renderer_, SCREEN_W, logical_h);
        }
      }
    }
    if (!texture_ && !use_surface_) {
      const char* error = SDL_GetError();
      *why = std::string("cannot open a window: ") + (error && *error ? error : "no usable pixel format");
      close(false);
      return false;
    }
    logical_h_ = logical_h;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) refresh_hz_ = mode.refresh_rate;
    pixels_.resize(size_t(SCREEN_W) * SCREEN_H);
    focused_ = true;
    redraw_ = true;
    return true;
  }

  void close(bool lost) override {
    shm_.release(lost || display_lost);
    use_surface_ = false;
    x_display_ = nullptr;
    x_fd_ = -1;
    if (lost || display_lost) {
      texture_ = nullptr, renderer_ = nullptr, window_ = nullptr;
      return;
    }
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    window_ = nullptr;
  }

  // SDL's event pump asks the X server several times over; it runs only
  // when the connection has something to read (or Xlib holds events
  // already): everything SDL reports comes from there.
  void pump(int64_t) override {
    if (!window_) return;
    const auto now = Clock::now();
    if (x_fd_ < 0 || input_ready_ || now >= next_pump_ || XEventsQueued(x_display_, QueuedAlready) > 0) {
      SDL_PumpEvents();
      input_ready_ = false;
      next_pump_ = now + kPumpEvery;
    }
    drain();
  }

  // Sleeps until the deadline or until the X connection has input, on the
  // connection itself: SDL's own wait would pump its events on every turn.
  // The clock's thread wakes nobody: a wake-up through the X server every
  // tick would cost more than the whole pass.
  void sleep_until(Clock::time_point deadline) override {
    if (!window_) return;
    if (x_fd_ < 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, int(std::clamp<int64_t>(left.count(), 1, TICK_MS)))) handle(e);
      drain();
      return;
    }
    if (XEventsQueued(x_display_, QueuedAlready) > 0) {
      input_ready_ = true;
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const timespec ts{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
    pollfd pfd{x_fd_, POLLIN, 0};
    if (ppoll(&pfd, 1, &ts, nullptr) > 0) input_ready_ = true;
  }

  void present(const Screen& screen) override { show(screen, false); }
  Clock::time_point next_frame() const override {
    return redraw_ || (!texture_ && !use_surface_) ? Clock::time_point{} : frame_due();
  }

  // The events already taken in, without asking for more.
  void drain() {
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(e);
    update_shift();
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        close_requested_ = true;  // the run ends at the core's next look
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused_ = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focused_ = false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) close_requested_ = true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) redraw_ = true;
        break;
      case SDL_KEYDOWN: {
        const SDL_Keycode k = e.key.keysym.sym;
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        if (k == SDLK_F11 || (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))) {
          if (!e.key.repeat) toggle_fullscreen();
          break;
        }
        if (is_modifier(e.key.keysym.scancode)) break;
        key_pressed(k >= 0 && k < 128 ? int(k) : 0);
        break;
      }
      default:
        break;
    }
  }

  // Writes pixels into the window surface past the cache: the X server
  // reads the surface from another core, and stores that went through the
  // cache would first have to take each line back from it.
  static void put_pixels(uint32_t* dst, const uint32_t* src, int count) {
    int i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15); ++i) dst[i] = src[i];
    const int body = (count - i) & ~3;
    stream_pixels(dst + i, src + i, body);
    for (i += body; i < count; ++i) dst[i] = src[i];
  }
  // The same for a 16-byte aligned `dst` and a `count` divisible by 4.
  static void stream_pixels(uint32_t* dst, const uint32_t* src, int count) {
#ifdef __SSE2__
    for (int i = 0; i < count; i += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
#else
    memcpy(dst, src, size_t(count) * 4);
#endif
  }

  // Pixels `count` colour indexes from `now`, each `n` wide (N when it is
  // known here, for the compiler), into `out`.
  template <int N>
  static void widen(const uint8_t* now, int count, const uint32_t* map, uint32_t* out, int n) {
    if (N) n = N;
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < (N ? N : n); ++k) *out++ = map[now[i]];
  }

  // A GPU device node. Without one OpenGL can only be emulated on the CPU,
  // and merely loading that emulation costs more than the whole run.
  static bool gpu_present() {
    std::error_code ec;
    if (std::filesystem::exists("/dev/nvidiactl", ec)) return true;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec)) {
      (void)node;
      return true;
    }
    return false;
  }

  // True for an OpenGL renderer that Mesa runs in software (llvmpipe).
  static bool renders_on_cpu(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) != 0 || strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get ? get(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    const char* n = reinterpret_cast<const char*>(name);
    return strstr(n, "llvmpipe") || strstr(n, "softpipe") || strstr(n, "Software");
  }

  static bool is_modifier(SDL_Scancode s) {
    switch (s) {
      case SDL_SCANCODE_LSHIFT:
      case SDL_SCANCODE_RSHIFT:
      case SDL_SCANCODE_LCTRL:
      case SDL_SCANCODE_RCTRL:
      case SDL_SCANCODE_LALT:
      case SDL_SCANCODE_RALT:
      case SDL_SCANCODE_LGUI:
      case SDL_SCANCODE_RGUI:
      case SDL_SCANCODE_CAPSLOCK:
      case SDL_SCANCODE_NUMLOCKCLEAR:
      case SDL_SCANCODE_SCROLLLOCK:
      case SDL_SCANCODE_MODE:
      case SDL_SCANCODE_APPLICATION:
        return true;
      default:
        return false;
    }
  }

  void update_shift() {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    set_shift(focused_ && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT]));
  }

  void toggle_fullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw_ = true;
  }

  // A new frame when the screen changed, at the display's refresh rate.
  void show(const Screen& s, bool force) {
    if (!texture_ && !use_surface_) return;
    force = force || redraw_;
    // A frame goes with the look nearest to its time (the core wakes for
    // it, next_frame): as many frames as the display shows.
    const auto now = Clock::now();
    if (!force && now < frame_due()) return;
    redraw_ = false;
    // The next frame one refresh later; a frame that comes late does not
    // push the ones after it.
    const auto frame = std::chrono::microseconds(1000000 / refresh_hz_);
    next_present_ = std::max(next_present_ + frame, now);
    picture_->update(s);
    if (colors_seen_ != picture_->colors_version()) {
      colors_seen_ = picture_->colors_version();
      memcpy(shown_colors_, picture_->colors(), sizeof shown_colors_);
      force = true;
    }
    // The groups that changed since the frame shown last.
    const ScreenPicture::Changes& changes = picture_->changes(reader_);
    if (!force && changes.first >= changes.end) return;
    const uint8_t* index = picture_->index();
    if (use_surface_) {
      blit_to_surface(index, changes, force);
    } else {
      const int first = force ? 0 : changes.first, end = force ? SCREEN_H : changes.end;
      uint32_t argb[COLOR_COUNT + 1];
      for (int i = 0; i <= COLOR_COUNT; ++i)
        argb[i] = 0xFF000000u | uint32_t(shown_colors_[i][0]) << 16 | shown_colors_[i][1] << 8 | shown_colors_[i][2];
      for (size_t i = size_t(first) * SCREEN_W; i < size_t(end) * SCREEN_W; ++i) pixels_[i] = argb[index[i]];
      const SDL_Rect rows{0, first, SCREEN_W, end - first};
      SDL_UpdateTexture(texture_, &rows, &pixels_[size_t(first) * SCREEN_W], SCREEN_W * 4);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
      SDL_RenderPresent(renderer_);
    }
    picture_->seen(reader_);
  }

  // Half a tick early: the look nearest to the frame's time shows it.
  Clock::time_point frame_due() const { return next_present_ - std::chrono::milliseconds(TICK_MS) / 2; }

  // Scales the changed groups of the picture (all of it when `whole`) into
  // the window surface, letterboxed with square pixels (or 1.2 times as
  // tall with --aspect), and sends the rectangle they fill: at a scale of 2
  // or more, writing the surface is most of the cost of a frame.
  void blit_to_surface(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole) {
    // The window's pixels: the shared image (made anew when the window's
    // size changed), or SDL's window surface.
    int sw = 0, sh = 0;
    uint32_t* pixels = nullptr;
    size_t pitch = 0;
    const void* target = nullptr;  // a new one is cleared and drawn whole
    SDL_Surface* surf = nullptr;
    if (shm_.ready()) {
      SDL_GetWindowSize(window_, &sw, &sh);
      if (sw != shm_.width() || sh != shm_.height()) {
        blit_target_ = nullptr;
        if (!shm_.create(x_display_, x_window_, sw, sh)) {
          redraw_ = true;  // the next frame through SDL's window surface
          return;
        }
      }
      pixels = shm_.pixels(), pitch = shm_.pitch(), target = pixels;
    } else {
      surf = SDL_GetWindowSurface(window_);
      if (!surf || surf->format->BytesPerPixel != 4) return;
      sw = surf->w, sh = surf->h, target = surf;
    }
    auto pixel = [&](const uint8_t rgb[3]) {
      return surf ? SDL_MapRGB(surf->format, rgb[0], rgb[1], rgb[2]) : shm_.pixel(rgb[0], rgb[1], rgb[2]);
    };
    const double fit = std::min(double(sw) / SCREEN_W, double(sh) / logical_h_);
    const double k = fit >= 1 ? std::floor(fit) : fit;  // whole-number scales where they fit
    const int w = std::max(1, int(SCREEN_W * k)), h = std::max(1, int(logical_h_ * k));
    const int x0 = (sw - w) / 2, y0 = (sh - h) / 2;
    if (surf) {
      SDL_LockSurface(surf);
      pixels = static_cast<uint32_t*>(surf->pixels);
      pitch = size_t(surf->pitch) / 4;
    }
    if (w != blit_w_ || h != blit_h_ || target != blit_target_) {
      blit_w_ = w, blit_h_ = h, blit_target_ = target;
      column_.resize(size_t(w));
      for (int x = 0; x < w; ++x) column_[size_t(x)] = x * SCREEN_W / w;
      const uint8_t black[3] = {0, 0, 0};
      const uint32_t fill = pixel(black);
      for (int y = 0; y < sh; ++y) std::fill_n(pixels + size_t(y) * pitch, sw, fill);
      whole = true;
    }
    const int first = whole ? 0 : changes.first, end = whole ? SCREEN_H : changes.end;
    uint32_t map[COLOR_COUNT + 1];
    for (int i = 0; i <= COLOR_COUNT; ++i) map[i] = pixel(shown_colors_[i]);
    uint32_t* const origin = pixels + size_t(y0) * pitch + size_t(x0);
    const int n = w % SCREEN_W == 0 && w / SCREEN_W <= kMaxWiden ? w / SCREEN_W : 0;  // whole-number widening, or 0
    wide_.resize(size_t(std::max(w, SCREEN_W * std::max(n, 1))));
    // The widening for this scale, chosen once for the whole picture.
    void (*const widen_run)(const uint8_t*, int, const uint32_t*, uint32_t*, int) = n == 1   ? widen<1>
                                                                                    : n == 2 ? widen<2>
                                                                                    : n == 3 ? widen<3>
                                                                                    : n == 4 ? widen<4>
                                                                                             : widen<0>;
    const bool pairs = n == 1 && (reinterpret_cast<uintptr_t>(origin) & 63) == 0 && pitch % 16 == 0;
    int dirty_top = h, dirty_bottom = 0, dirty_left = w, dirty_right = 0;
    for (int sy = first; sy < end; ++sy) {
      const RowGroups& groups = changes.rows[sy];
      if (!whole && !groups.any()) continue;
      // The window rows that show picture row sy.
      const int top = (sy * h + SCREEN_H - 1) / SCREEN_H,
                bottom = std::min(h, ((sy + 1) * h + SCREEN_H - 1) / SCREEN_H);
      if (top >= bottom) continue;
      const uint8_t* now = &index[size_t(sy) * SCREEN_W];
      dirty_top = std::min(dirty_top, top);
      dirty_bottom = bottom;
      if (n == 0) {
        for (int x = 0; x < w; ++x) wide_[size_t(x)] = map[now[column_[size_t(x)]]];
        for (int dy = top; dy < bottom; ++dy) put_pixels(origin + size_t(dy) * pitch, wide_.data(), w);
        dirty_left = 0, dirty_right = w;
        continue;
      }
      // Each run of changed groups, widened once and written to every
      // window row of the picture row.
      auto changed = [&](int g) { return whole || (groups.bits[g >> 6] >> (g & 63) & 1); };
      for (int g = 0; g < ROW_BYTES;) {
        if (!changed(g)) {
          ++g;
          continue;
        }
        int e = g + 1;
        while (e < ROW_BYTES && changed(e)) ++e;
        // Whole cache lines only: a line written in part past the cache
        // costs the memory a read as well. At scale 1 a line is two groups.
        if (pairs) g &= ~1, e = std::min(ROW_BYTES, (e + 1) & ~1);
        const int count = (e - g) * 8;
        widen_run(now + g * 8, count, map, wide_.data(), n);
        for (int dy = top; dy < bottom; ++dy)
          put_pixels(origin + size_t(dy) * pitch + size_t(g * 8 * n), wide_.data(), count * n);
        dirty_left = std::min(dirty_left, g * 8 * n);
        dirty_right = std::max(dirty_right, e * 8 * n);
        g = e;
      }
    }
#ifdef __SSE2__
    _mm_sfence();  // the streamed stores land before the X server is told
#endif
    SDL_Rect band{x0 + dirty_left, y0 + dirty_top, dirty_right - dirty_left, dirty_bottom - dirty_top};
    if (whole) band = SDL_Rect{0, 0, sw, sh};
    if (surf) {
      SDL_UnlockSurface(surf);
      if (band.h > 0 && band.w > 0) SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    } else if (band.h > 0 && band.w > 0) {
      shm_.put(band.x, band.y, band.w, band.h);
    }
  }

  int scale_;
  bool aspect_;
  std::shared_ptr<ScreenPicture> picture_;  // shared with the recording
  bool close_requested_ = false;
  bool redraw_ = false;
  int reader_;  // of the picture's changes
  uint64_t colors_seen_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool focused_ = false;
  int refresh_hz_ = 60;
  Clock::time_point next_present_{};
  Clock::time_point next_pump_{};
  Display* x_display_ = nullptr;  // the X connection SDL uses, when it is X11
  XID x_window_ = 0;
  ShmImage shm_;  // the window's pixels, shared with the X server
  int x_fd_ = -1;
  bool input_ready_ = false;
  std::vector<uint32_t> pixels_;
  bool use_surface_ = false;
  int logical_h_ = SCREEN_H;
  int blit_w_ = 0, blit_h_ = 0;
  const void* blit_target_ = nullptr;
  std::vector<int> column_;
  std::vector<uint32_t> wide_;  // a row's changed pixels as the window shows them
  uint8_t shown_colors_[COLOR_COUNT + 1][3] = {};
};

}  // namespace

bool window_renderer_known(const std::string& name, std::string* names) {
  *names = "gpu, software or surface";
  return name == "gpu" || name == "software" || name == "surface";
}

std::unique_ptr<Frontend> make_window(int scale, bool aspect, std::shared_ptr<ScreenPicture> picture) {
  return std::make_unique<Window>(scale, aspect, std::move(picture));
}

}  // namespace pc98
