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
#include <utility>
#include <vector>

#include "platform/frontends/frontends.h"
#include "platform/process/process.h"
#include "platform/render/fit.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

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
DisplayHost* display_host = nullptr;  // the run the window is open for

int on_x_io_error(Display*) {
  display_lost = true;
  if (display_host) display_host->display_lost("lost the connection to the display");
  end_at_once(1, "lost the connection to the display");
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

// How the window draws (QUELVORN_RENDERER).
enum class Path {
  GPU,       // SDL's accelerated renderer scales a 640x400 texture
  SOFTWARE,  // SDL's software renderer, the picture scaled here
  SURFACE,   // the window's own pixels, scaled here
};

// Pixels the CPU draws into: the shared image, SDL's window surface, or a
// locked texture.
struct Canvas {
  uint32_t* pixels = nullptr;
  size_t pitch = 0;  // in pixels
  int width = 0, height = 0;
  const void* identity = nullptr;  // a new one is cleared and drawn whole
};

class Window final : public Frontend {
 public:
  Window(int scale, bool aspect) : scale_(scale), aspect_(aspect) {}
  ~Window() override { close(display_lost); }

  bool real_time() const override { return true; }

  bool open(DisplayHost& host, std::string* why) override {
    display_host = &host;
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
    // The window's own pixels are never drawn through OpenGL: on a machine
    // without a GPU that alone costs more than the whole run.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
    const int rows = aspect_ ? ASPECT_H : SCREEN_H;
    int scale = scale_;
    if (scale <= 0) {
      SDL_Rect usable{0, 0, SCREEN_W, rows};
      SDL_GetDisplayUsableBounds(0, &usable);
      scale = std::max(1, std::min(usable.w / SCREEN_W, usable.h / rows));
    }
    const char* forced = SDL_getenv("QUELVORN_RENDERER");
    const std::string name = forced ? forced : "";
    path_ = name == "gpu" || (name.empty() && gpu_present()) ? Path::GPU
            : name == "software"                             ? Path::SOFTWARE
                                                             : Path::SURFACE;
    // Made for OpenGL from the start where the GPU is to draw, as SDL would
    // otherwise make the window again for its renderer; shown once it is
    // ready, so that only the final window ever appears.
    window_ =
        SDL_CreateWindow("Quelvorn", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_W * scale, rows * scale,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (path_ == Path::GPU ? SDL_WINDOW_OPENGL : 0));
    // No vsync: a present must never hold the program's thread for a
    // refresh; frames are paced in present().
    if (window_ && path_ == Path::GPU) {
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
      if (renderer_ && name.empty() && renders_on_cpu(renderer_)) {
        // A GPU emulated on the CPU costs far more than scaling here for a
        // picture that is only copied and scaled.
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        path_ = Path::SURFACE;
      }
      if (renderer_)
        texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (window_ && SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11) {
      x_display_ = wm.info.x11.display;
      x_window_ = wm.info.x11.window;
      x_fd_ = ConnectionNumber(x_display_);
    }
    if (window_ && path_ == Path::SURFACE) {
      // The picture is scaled here straight into the window's pixels, and
      // only the groups that changed are sent.
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      if (!(x_display_ && shm_.create(x_display_, x_window_, w, h))) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        // Another pixel format (a 16-bit display): SDL's software renderer
        // converts the picture to it.
        if (surface && surface->format->BytesPerPixel != 4) path_ = Path::SOFTWARE;
        if (!surface) path_ = Path::SOFTWARE;
      }
    }
    if (window_ && path_ == Path::SOFTWARE) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (window_ && !renderer_ && path_ != Path::SURFACE) {
      *why = "cannot open a window: no " + std::string(path_ == Path::GPU ? "gpu" : "software") +
             " renderer: " + SDL_GetError();
      close(false);
      return false;
    }
    if (!window_ || (path_ == Path::GPU && !texture_)) {
      const char* error = SDL_GetError();
      *why = std::string("cannot open a window: ") + (error && *error ? error : "no usable pixel format");
      close(false);
      return false;
    }
    SDL_ShowWindow(window_);
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) refresh_hz_ = mode.refresh_rate;
    pixels_.resize(size_t(SCREEN_W) * SCREEN_H);
    focused_ = true;
    redraw_ = true;
    return true;
  }

  void close(bool lost) override {
    shm_.release(lost || display_lost);
    x_display_ = nullptr;
    x_fd_ = -1;
    if (lost || display_lost) {
      texture_ = nullptr, fraction_ = nullptr, renderer_ = nullptr, window_ = nullptr;
      return;
    }
    for (SDL_Texture* t : {texture_, fraction_})
      if (t) SDL_DestroyTexture(t);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = fraction_ = nullptr;
    renderer_ = nullptr;
    if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    window_ = nullptr;
  }

  // SDL's event pump asks the X server several times over; it runs only
  // when the connection has something to read (or Xlib holds events
  // already): everything SDL reports comes from there.
  Input pump(Moment) override {
    if (!window_) return {};
    const auto now = Clock::now();
    if (x_fd_ < 0 || input_ready_ || now >= next_pump_ || XEventsQueued(x_display_, QueuedAlready) > 0) {
      SDL_PumpEvents();
      input_ready_ = false;
      next_pump_ = now + kPumpEvery;
    }
    drain();
    return std::exchange(taken_, {});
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

  void present(const ScreenFrame& frame) override { show(frame, false); }
  Clock::time_point next_frame() const override { return redraw_ || !window_ ? Clock::time_point{} : frame_due(); }

  // The events already taken in, without asking for more.
  void drain() {
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(e);
    update_shift();
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        taken_.close = true;  // the run ends at the core's next look
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused_ = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focused_ = false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) taken_.close = true;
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
        taken_.events.push_back({InputEvent::KEY, k == SDLK_KP_ENTER ? '\r' : k >= 0 && k < 128 ? int(k) : 0});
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
    const bool down = focused_ && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT]);
    if (down == shift_) return;
    shift_ = down;
    taken_.events.push_back({down ? InputEvent::SHIFT_DOWN : InputEvent::SHIFT_UP});
  }

  void toggle_fullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw_ = true;
  }

  // The picture's place in a space of w x h pixels: the one fit of the
  // window and the page. --scale gave the window its size; resized or in
  // full screen, the picture takes what the new size fits.
  Fit fit_in(int w, int h) const {
    FitSpace space;
    space.width = w, space.height = h, space.aspect = aspect_;
    return fit_picture(space);
  }

  // A new frame when the screen changed, at the display's refresh rate.
  void show(const ScreenFrame& frame, bool force) {
    if (!window_) return;
    force = force || redraw_;
    // A frame goes with the look nearest to its time (the core wakes for
    // it, next_frame): as many frames as the display shows.
    const auto now = Clock::now();
    if (!force && now < frame_due()) return;
    redraw_ = false;
    // The next frame one refresh later; a frame that comes late does not
    // push the ones after it.
    const auto refresh = std::chrono::microseconds(1000000 / refresh_hz_);
    next_present_ = std::max(next_present_ + refresh, now);
    ScreenPicture& picture = frame.picture();
    if (reader_ < 0) reader_ = picture.add_reader();
    if (colors_seen_ != picture.colors_version()) {
      colors_seen_ = picture.colors_version();
      memcpy(shown_colors_, picture.colors(), sizeof shown_colors_);
      force = true;
    }
    // The groups that changed since the frame shown last.
    const ScreenPicture::Changes& changes = picture.changes(reader_);
    if (!force && changes.first >= changes.end) return;
    const uint8_t* index = picture.index();
    if (path_ == Path::SURFACE)
      show_on_surface(index, changes, force);
    else
      show_with_renderer(index, changes, force);
    picture.seen(reader_);
  }

  // The window's own pixels: the shared image (made anew when the
  // window's size changed), or SDL's window surface.
  void show_on_surface(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole) {
    int sw = 0, sh = 0;
    Canvas c;
    SDL_Surface* surf = nullptr;
    if (shm_.ready()) {
      SDL_GetWindowSize(window_, &sw, &sh);
      if (sw != shm_.width() || sh != shm_.height()) {
        canvas_ = {};
        if (!shm_.create(x_display_, x_window_, sw, sh)) {
          redraw_ = true;  // the next frame through SDL's window surface
          return;
        }
      }
      c = {shm_.pixels(), shm_.pitch(), sw, sh, shm_.pixels()};
    } else {
      surf = SDL_GetWindowSurface(window_);
      if (!surf || surf->format->BytesPerPixel != 4) return;
      SDL_LockSurface(surf);
      c = {static_cast<uint32_t*>(surf->pixels), size_t(surf->pitch) / 4, surf->w, surf->h, surf};
    }
    uint32_t map[COLOR_COUNT + 1];
    for (int i = 0; i <= COLOR_COUNT; ++i) {
      const uint8_t* rgb = shown_colors_[i];
      map[i] = surf ? SDL_MapRGB(surf->format, rgb[0], rgb[1], rgb[2]) : shm_.pixel(rgb[0], rgb[1], rgb[2]);
    }
    const uint32_t black = surf ? SDL_MapRGB(surf->format, 0, 0, 0) : shm_.pixel(0, 0, 0);
    const SDL_Rect band = draw(index, changes, whole, c, fit_in(c.width, c.height), map, black, true);
    if (surf) {
      SDL_UnlockSurface(surf);
      if (band.h > 0 && band.w > 0) SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    } else if (band.h > 0 && band.w > 0) {
      shm_.put(band.x, band.y, band.w, band.h);
    }
  }

  // Through SDL's renderer: on the GPU path a 640x400 texture of the rows
  // that changed, which the GPU scales to the fit (nearest, as source_row
  // takes the rows); otherwise, and for a fraction, a texture of the fit's
  // size drawn here and copied as it is.
  void show_with_renderer(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    const Fit fit = fit_in(ow, oh);
    uint32_t argb[COLOR_COUNT + 1];
    pixel_map(shown_colors_, 16, 8, 0, 0xFF000000u, argb);
    if (path_ == Path::GPU && fit.scale > 0) {
      const int first = whole ? 0 : changes.first, end = whole ? SCREEN_H : changes.end;
      if (end > first)
        index_to_pixels(index + size_t(first) * SCREEN_W, size_t(end - first) * SCREEN_W, argb,
                        &pixels_[size_t(first) * SCREEN_W]);
      const SDL_Rect rows{0, first, SCREEN_W, end - first};
      if (rows.h > 0) SDL_UpdateTexture(texture_, &rows, &pixels_[size_t(first) * SCREEN_W], SCREEN_W * 4);
      const SDL_Rect dst{fit.x, fit.y, fit.width, fit.height};
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
      SDL_RenderPresent(renderer_);
      return;
    }
    // The picture drawn here, in a canvas of the fit's own size on the GPU
    // path and of the whole output otherwise (so that SDL scales nothing);
    // the texture takes the rows that changed.
    const bool own = path_ == Path::GPU;
    const int tw = own ? fit.width : ow, th = own ? fit.height : oh;
    if (!fraction_ || tw != fraction_w_ || th != fraction_h_) {
      if (fraction_) SDL_DestroyTexture(fraction_);
      fraction_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
      fraction_w_ = tw, fraction_h_ = th;
      soft_.assign(size_t(tw) * size_t(th), 0);
      if (!fraction_) return;
    }
    const Canvas c{soft_.data(), size_t(tw), tw, th, fraction_};
    const Fit inside = own ? Fit{0, 0, fit.width, fit.height, fit.scale} : fit;
    const SDL_Rect band = draw(index, changes, whole, c, inside, argb, 0xFF000000u, false);
    if (band.w > 0 && band.h > 0)
      SDL_UpdateTexture(fraction_, &band, &soft_[size_t(band.y) * size_t(tw) + size_t(band.x)], tw * 4);
    if (!own) {
      // SDL's software renderer draws into the window's own pixels, which
      // keep what was drawn: only the band that changed is copied.
      if (band.w > 0 && band.h > 0) SDL_RenderCopy(renderer_, fraction_, &band, &band);
      SDL_RenderPresent(renderer_);
      return;
    }
    const SDL_Rect dst{fit.x, fit.y, tw, th};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, fraction_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  // Half a tick early: the look nearest to the frame's time shows it.
  Clock::time_point frame_due() const { return next_present_ - std::chrono::milliseconds(TICK_MS) / 2; }

  // Draws the changed groups of the picture (all of it when `whole`) into
  // the canvas at `fit`, black around it, in the colours of `map`; gives
  // the rectangle written. At a whole-number scale each group is widened
  // and written to the canvas rows that show its row; at a fraction the
  // pixels that the changed groups reach are drawn again, by area (fit.h).
  // `streamed`: the canvas is read by another process (the X server), so
  // stores go past the cache.
  SDL_Rect draw(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole, const Canvas& c,
                const Fit& fit, const uint32_t map[COLOR_COUNT + 1], uint32_t black, bool streamed) {
    if (c.identity != canvas_.identity || c.width != canvas_.width || c.height != canvas_.height || fit.x != fit_.x ||
        fit.y != fit_.y || fit.width != fit_.width || fit.height != fit_.height ||
        memcmp(map, map_, sizeof map_) != 0) {
      canvas_ = c, fit_ = fit;
      memcpy(map_, map, sizeof map_);
      for (int y = 0; y < c.height; ++y) std::fill_n(c.pixels + size_t(y) * c.pitch, c.width, black);
      // The canvas rows that show each picture row.
      row_top_.assign(SCREEN_H + 1, fit.height);
      if (fit.scale > 0)
        for (int y = fit.height - 1; y >= 0; --y) row_top_[size_t(source_row(y, fit.height))] = y;
      whole = true;
    }
    uint32_t* const origin = c.pixels + size_t(fit.y) * c.pitch + size_t(fit.x);
    if (fit.scale == 0) {
      if (!whole && changes.first >= changes.end) return SDL_Rect{0, 0, 0, 0};
      const Rows rows = whole ? Rows{0, fit.height} : fraction_rows(fit, changes.first, changes.end);
      draw_by_area(index, map, fit, origin, c.pitch, rows, whole ? nullptr : changes.rows);
      return whole ? SDL_Rect{0, 0, c.width, c.height}
                   : SDL_Rect{fit.x, fit.y + rows.first, fit.width, rows.end - rows.first};
    }
    const int first = whole ? 0 : changes.first, end = whole ? SCREEN_H : changes.end;
    const int n = fit.scale;
    wide_.resize(size_t(SCREEN_W) * size_t(n));
    // The widening for this scale, chosen once for the whole picture.
    void (*const widen_run)(const uint8_t*, int, const uint32_t*, uint32_t*, int) = n == 1   ? widen<1>
                                                                                    : n == 2 ? widen<2>
                                                                                    : n == 3 ? widen<3>
                                                                                    : n == 4 ? widen<4>
                                                                                             : widen<0>;
    const bool pairs = n == 1 && (reinterpret_cast<uintptr_t>(origin) & 63) == 0 && c.pitch % 16 == 0;
    auto store = [&](uint32_t* dst, const uint32_t* src, int count) {
      if (streamed)
        put_pixels(dst, src, count);
      else
        memcpy(dst, src, size_t(count) * 4);
    };
    int dirty_top = fit.height, dirty_bottom = 0, dirty_left = fit.width, dirty_right = 0;
    for (int sy = first; sy < end; ++sy) {
      const RowGroups& groups = changes.rows[sy];
      if (!whole && !groups.any()) continue;
      const int top = row_top_[size_t(sy)], bottom = row_top_[size_t(sy) + 1];
      if (top >= bottom) continue;
      const uint8_t* now = &index[size_t(sy) * SCREEN_W];
      dirty_top = std::min(dirty_top, top);
      dirty_bottom = bottom;
      // Each run of changed groups, widened once and written to every
      // canvas row of the picture row.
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
          store(origin + size_t(dy) * c.pitch + size_t(g * 8 * n), wide_.data(), count * n);
        dirty_left = std::min(dirty_left, g * 8 * n);
        dirty_right = std::max(dirty_right, e * 8 * n);
        g = e;
      }
    }
#ifdef __SSE2__
    if (streamed) _mm_sfence();  // the streamed stores land before the X server is told
#endif
    if (whole) return SDL_Rect{0, 0, c.width, c.height};
    return SDL_Rect{fit.x + dirty_left, fit.y + dirty_top, dirty_right - dirty_left, dirty_bottom - dirty_top};
  }

  int scale_;
  bool aspect_;
  Input taken_;         // input not yet handed over
  bool shift_ = false;  // SHIFT as last handed over
  bool redraw_ = false;
  int reader_ = -1;  // of the run's picture, taken at the first frame
  uint64_t colors_seen_ = 0;
  Path path_ = Path::SURFACE;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;   // the GPU path's 640x400 picture
  SDL_Texture* fraction_ = nullptr;  // a texture drawn here: a fraction's, or the software path's
  int fraction_w_ = 0, fraction_h_ = 0;
  bool focused_ = false;
  int refresh_hz_ = 60;
  Clock::time_point next_present_{};
  Clock::time_point next_pump_{};
  Display* x_display_ = nullptr;  // the X connection SDL uses, when it is X11
  XID x_window_ = 0;
  ShmImage shm_;  // the window's pixels, shared with the X server
  int x_fd_ = -1;
  bool input_ready_ = false;
  std::vector<uint32_t> pixels_;  // the GPU path's texture rows
  std::vector<uint32_t> soft_;    // the picture drawn here for a texture
  Canvas canvas_;                 // what was drawn last, and how
  Fit fit_;
  uint32_t map_[COLOR_COUNT + 1] = {};
  std::vector<int> row_top_;    // the first canvas row of each picture row, and the end
  std::vector<uint32_t> wide_;  // a row's changed pixels as the window shows them
  uint8_t shown_colors_[COLOR_COUNT + 1][3] = {};
};

}  // namespace

bool window_renderer_known(const std::string& name, std::string* names) {
  *names = "gpu, software or surface";
  return name == "gpu" || name == "software" || name == "surface";
}

std::unique_ptr<Frontend> make_window(int scale, bool aspect) { return std::make_unique<Window>(scale, aspect); }

}  // namespace pc98
