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
// window's own surface, scaled here).
//
// Threads: SDL is used on the main thread only; the core has it sleep in
// SDL's event wait until the next tick is due.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <poll.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/render.h"

namespace pc98 {

namespace {

constexpr double kAspect = 1.2;                       // pixel height : width on a 4:3 monitor
constexpr auto kPumpEvery = std::chrono::seconds(1);  // a pump now and then all the same
constexpr int kMaxWiden = 16;                         // whole-number scales drawn group by group

// Set when the connection to the X server is gone: nothing may touch the
// display after that, not even to close the window.
bool display_lost = false;
XErrorHandler xlib_error_handler = nullptr;  // Xlib's own, for every other error

// SDL wakes its event wait by sending an event to the window over a second
// connection; one that reaches the server after the window was closed fails
// with BadWindow, which Xlib's default handler would turn into exit(1). The
// error is read when SDL closes that connection.
int on_x_error(Display* dpy, XErrorEvent* e) {
  if (e->request_code == X_SendEvent && e->error_code == BadWindow) return 0;
  return xlib_error_handler ? xlib_error_handler(dpy, e) : 0;
}

// The X server went away (killed, or the connection broken). Xlib ends the
// process when this returns, so the run ends here, without the display.
int on_x_io_error(Display*) {
  display_lost = true;
  core().display_lost("lost the connection to the display");
}

class Window final : public Frontend {
 public:
  Window(int scale, bool aspect, std::shared_ptr<ScreenPicture> picture)
      : scale_(scale), aspect_(aspect), picture_(std::move(picture)) {}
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
      // No GPU: the picture is scaled straight into the window's surface,
      // and only the rows that changed are sent.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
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
    surface_index_.resize(size_t(SCREEN_W) * SCREEN_H);
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11) {
      x_display_ = wm.info.x11.display;
      x_fd_ = ConnectionNumber(x_display_);
    }
    focused_ = true;
    redraw_ = true;
    return true;
  }

  void close(bool lost) override {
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

  // One picture row `now` into `rows` window rows from `row` on, each pixel
  // `n` wide (N when it is known here, for the compiler); only the groups of
  // 8 pixels that differ from `was`, unless `whole`. True when any was written.
  template <int N>
  static bool widen_row(const uint8_t* now, const uint8_t* was, const uint32_t* map, uint32_t* row, size_t pitch,
                        int rows, bool whole, int n) {
    if (N) n = N;
    bool wrote = false;
    alignas(16) uint32_t group[8 * kMaxWiden];
    const bool aligned = (reinterpret_cast<uintptr_t>(row) & 15) == 0 && pitch % 4 == 0;
    for (int g = 0; g < SCREEN_W; g += 8) {
      if (!whole && memcmp(now + g, was + g, 8) == 0) continue;
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < (N ? N : n); ++k) group[i * (N ? N : n) + k] = map[now[g + i]];
      for (int r = 0; r < rows; ++r) {
        uint32_t* out = row + size_t(r) * pitch + size_t(g * n);
        if (aligned) {
          stream_pixels(out, group, 8 * (N ? N : n));
        } else {
          memcpy(out, group, size_t(8 * (N ? N : n)) * 4);
        }
      }
      wrote = true;
    }
    return wrote;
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
    // Passes come once a tick, so a frame goes with the pass nearest to its
    // time: as many frames as the display shows, with no wake-ups of their own.
    const auto now = Clock::now();
    if (!force && now + std::chrono::milliseconds(TICK_MS) / 2 < next_present_) return;
    redraw_ = false;
    picture_->update(s);
    // The rows that changed since the frame shown last.
    if (colors_seen_ != picture_->colors_version()) {
      colors_seen_ = picture_->colors_version();
      memcpy(shown_colors_, picture_->colors(), sizeof shown_colors_);
      force = true;
    }
    int first = SCREEN_H, end = 0;
    for (int y = 0; y < SCREEN_H; ++y) {
      row_changed_[y] = force || picture_->row_version(y) != rows_seen_[y];
      if (!row_changed_[y]) continue;
      rows_seen_[y] = picture_->row_version(y);
      first = std::min(first, y);
      end = y + 1;
    }
    if (first >= end) return;
    const uint8_t* index = picture_->index();
    if (use_surface_) {
      blit_to_surface(index, first, end, force);
    } else {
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
    // The next frame one refresh later; a frame that comes late does not
    // push the ones after it.
    const auto frame = std::chrono::microseconds(1000000 / refresh_hz_);
    next_present_ = std::max(next_present_ + frame, now);
  }

  // Scales rows [first, end) of the picture into the window surface,
  // letterboxed with square pixels (or 1.2 times as tall with --aspect),
  // and sends them. Unless `whole`, only groups of 8 pixels that differ from
  // what the surface shows are written: at a scale of 2 or more, writing
  // the surface is most of the cost of a frame.
  void blit_to_surface(const uint8_t* index, int first, int end, bool whole) {
    SDL_Surface* surf = SDL_GetWindowSurface(window_);
    if (!surf || surf->format->BytesPerPixel != 4) return;
    const double fit = std::min(double(surf->w) / SCREEN_W, double(surf->h) / logical_h_);
    const double k = fit >= 1 ? std::floor(fit) : fit;  // whole-number scales where they fit
    const int w = std::max(1, int(SCREEN_W * k)), h = std::max(1, int(logical_h_ * k));
    const int x0 = (surf->w - w) / 2, y0 = (surf->h - h) / 2;
    if (w != blit_w_ || h != blit_h_ || surf != blit_surface_) {
      blit_w_ = w, blit_h_ = h, blit_surface_ = surf;
      column_.resize(size_t(w));
      for (int x = 0; x < w; ++x) column_[size_t(x)] = x * SCREEN_W / w;
      SDL_FillRect(surf, nullptr, SDL_MapRGB(surf->format, 0, 0, 0));
      whole = true;
    }
    if (whole) first = 0, end = SCREEN_H;
    uint32_t map[COLOR_COUNT + 1];
    for (int i = 0; i <= COLOR_COUNT; ++i)
      map[i] = SDL_MapRGB(surf->format, shown_colors_[i][0], shown_colors_[i][1], shown_colors_[i][2]);
    SDL_LockSurface(surf);
    const size_t pitch = size_t(surf->pitch) / 4;
    uint32_t* const origin = static_cast<uint32_t*>(surf->pixels) + size_t(y0) * pitch + size_t(x0);
    const int n = w % SCREEN_W == 0 && w / SCREEN_W <= kMaxWiden ? w / SCREEN_W : 0;  // whole-number widening, or 0
    int dirty_first = h, dirty_end = 0;
    for (int sy = first; sy < end; ++sy) {
      // The window rows that show picture row sy.
      const int top = (sy * h + SCREEN_H - 1) / SCREEN_H,
                bottom = std::min(h, ((sy + 1) * h + SCREEN_H - 1) / SCREEN_H);
      if (top >= bottom) continue;
      const uint8_t* now = &index[size_t(sy) * SCREEN_W];
      uint8_t* was = &surface_index_[size_t(sy) * SCREEN_W];
      // A row the picture did not change, or changed back: nothing to send.
      if (!whole && (!row_changed_[sy] || memcmp(now, was, SCREEN_W) == 0)) continue;
      uint32_t* row = origin + size_t(top) * pitch;
      bool wrote = false;
      if (n == 0) {
        if (whole || memcmp(now, was, SCREEN_W) != 0) {
          wide_.resize(size_t(w));
          for (int x = 0; x < w; ++x) wide_[size_t(x)] = map[now[column_[size_t(x)]]];
          for (int dy = top; dy < bottom; ++dy) put_pixels(origin + size_t(dy) * pitch, wide_.data(), w);
          wrote = true;
        }
      } else {
        const int rows = bottom - top;
        switch (n) {
          case 1:
            wrote = widen_row<1>(now, was, map, row, pitch, rows, whole, n);
            break;
          case 2:
            wrote = widen_row<2>(now, was, map, row, pitch, rows, whole, n);
            break;
          case 3:
            wrote = widen_row<3>(now, was, map, row, pitch, rows, whole, n);
            break;
          case 4:
            wrote = widen_row<4>(now, was, map, row, pitch, rows, whole, n);
            break;
          default:
            wrote = widen_row<0>(now, was, map, row, pitch, rows, whole, n);
            break;
        }
      }
      memcpy(was, now, SCREEN_W);
      if (wrote) {
        dirty_first = std::min(dirty_first, top);
        dirty_end = bottom;
      }
    }
#ifdef __SSE2__
    _mm_sfence();  // the streamed stores land before the X server is told
#endif
    SDL_UnlockSurface(surf);
    SDL_Rect band{x0, y0 + dirty_first, w, dirty_end - dirty_first};
    if (whole) band = SDL_Rect{0, 0, surf->w, surf->h};
    if (band.h > 0) SDL_UpdateWindowSurfaceRects(window_, &band, 1);
  }

  int scale_;
  bool aspect_;
  std::shared_ptr<ScreenPicture> picture_;  // shared with the recording
  bool close_requested_ = false;
  bool redraw_ = false;
  uint64_t colors_seen_ = 0;
  uint64_t rows_seen_[SCREEN_H] = {};
  bool row_changed_[SCREEN_H] = {};  // in the frame being shown
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool focused_ = false;
  int refresh_hz_ = 60;
  Clock::time_point next_present_{};
  Clock::time_point next_pump_{};
  Display* x_display_ = nullptr;  // the X connection SDL uses, when it is X11
  int x_fd_ = -1;
  bool input_ready_ = false;
  std::vector<uint32_t> pixels_;
  bool use_surface_ = false;
  int logical_h_ = SCREEN_H;
  int blit_w_ = 0, blit_h_ = 0;
  SDL_Surface* blit_surface_ = nullptr;
  std::vector<int> column_;
  std::vector<uint8_t> surface_index_;  // the colour indexes as the window surface shows them
  std::vector<uint32_t> wide_;          // one row at a scale that is not whole
  uint8_t shown_colors_[COLOR_COUNT + 1][3] = {};
};

}  // namespace

std::unique_ptr<Frontend> make_window(int scale, bool aspect, std::shared_ptr<ScreenPicture> picture) {
  return std::make_unique<Window>(scale, aspect, std::move(picture));
}

}  // namespace pc98
