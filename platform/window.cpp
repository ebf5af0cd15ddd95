// window.cpp - the PC-9801 screen in an SDL2 window, on the real clock.
//
// The picture is the same renderer's output that the .png captures give,
// scaled by a whole number (the largest that fits the desktop, or --scale),
// optionally 1.2 times as tall as wide (--aspect, a 4:3 monitor of the
// time), letterboxed in full screen (F11 or Alt+Enter). Every other key
// press is a keystroke; SHIFT alone is not, and the shift-status byte
// follows either SHIFT key while the window has the focus.
//
// Threads: SDL is used on the main thread only. The clock's thread only
// pushes a wake-up event after each tick.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/headless.h"
#include "platform/record.h"
#include "platform/render.h"
#include "platform/timer.h"

namespace pc98 {

namespace {

constexpr double kAspect = 1.2;  // pixel height : width on a 4:3 monitor

class Window final : public Frontend {
 public:
  Window(int scale, bool aspect, int64_t max_ticks)
      : scale_(scale), aspect_(aspect), max_ticks_(max_ticks), clock_([this] { wake(); }) {}
  ~Window() override { close(); }

  bool open(std::string* why) override {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!(asked && *asked) && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
      *why = "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
      return false;
    }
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
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ && renders_on_cpu(renderer_)) {
      // A GPU emulated on the CPU costs far more than SDL's own software
      // renderer for a picture that is only copied and scaled.
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (renderer_) {
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
      SDL_RenderSetLogicalSize(renderer_, SCREEN_W, logical_h);
    } else if (window_) {
      // No GPU: the picture is scaled straight into the window's surface,
      // and only the rows that changed are sent.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      if (surface && surface->format->BytesPerPixel == 4) use_surface_ = true;
    }
    if (!texture_ && !use_surface_) {
      *why = std::string("cannot open a window: ") + SDL_GetError();
      close();
      return false;
    }
    logical_h_ = logical_h;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) refresh_hz_ = mode.refresh_rate;
    wake_event_ = SDL_RegisterEvents(1);
    pixels_.resize(size_t(SCREEN_W) * SCREEN_H);
    focused_ = true;
    ready_.store(true);
    present(true);
    return true;
  }

  void close() override {
    ready_.store(false);
    use_surface_ = false;
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    window_ = nullptr;
  }

  void poll() override {
    if (!window_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    update_shift();
  }

  void wait_change() override {
    const int64_t tick = clock_.ticks();
    const int keys = int(machine().keys.size());
    const uint8_t shift = machine().shift_status;
    for (;;) {
      at_wait_point();
      if (clock_.ticks() != tick || int(machine().keys.size()) != keys || machine().shift_status != shift) return;
      wait_event();
    }
  }

  void wait_key() override {
    while (machine().keys.empty()) {
      at_wait_point();
      if (!machine().keys.empty()) return;
      wait_event();
    }
  }

  void wait_tick() override { interval_timer().wait_idle(); }

  void stop_clock() override { clock_.stop(); }

 private:
  void wake() {
    if (!ready_.load()) return;
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);
  }

  // What every wait does before it sleeps: input, the limit, the captures
  // and the recording, and a new frame when the screen changed.
  void at_wait_point() {
    check_signals();
    poll();
    const int64_t now = clock_.ticks();
    if (max_ticks_ > 0 && now >= max_ticks_) halt(3, "stopped at the tick limit (see --max-ticks)");
    while (recorded_ <= now) record_tick(recorded_++);
    present(false);
  }

  void wait_event() {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, TICK_MS)) {
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
    }
    update_shift();
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        halt(0, nullptr);
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused_ = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focused_ = false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) halt(0, nullptr);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          present(true);
        break;
      case SDL_KEYDOWN: {
        const SDL_Keycode k = e.key.keysym.sym;
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        if (k == SDLK_F11 || (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))) {
          if (!e.key.repeat) toggle_fullscreen();
          break;
        }
        if (is_modifier(e.key.keysym.scancode)) break;
        machine().keys.push_back(k >= 0 && k < 128 ? int(k) : 0);
        break;
      }
      default:
        break;
    }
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
      case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
      case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
      case SDL_SCANCODE_CAPSLOCK: case SDL_SCANCODE_NUMLOCKCLEAR: case SDL_SCANCODE_SCROLLLOCK:
      case SDL_SCANCODE_MODE: case SDL_SCANCODE_APPLICATION:
        return true;
      default:
        return false;
    }
  }

  void update_shift() {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const bool down = focused_ && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT]);
    uint8_t& status = machine().shift_status;
    status = uint8_t(down ? (status | 1) : (status & ~1));
  }

  void toggle_fullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    present(true);
  }

  // A new frame when the screen changed, at most once a display refresh.
  void present(bool force) {
    if (!texture_ && !use_surface_) return;
    const Screen& s = machine().screen;
    const Uint64 now = SDL_GetTicks64();
    if (!force) {
      if (shown_ && memcmp(shown_.get(), &s, sizeof s) == 0) return;
      if (now - last_present_ < Uint64(1000 / refresh_hz_)) return;
    }
    if (!shown_) shown_ = std::make_unique<Screen>();
    *shown_ = s;
    if (use_surface_) {
      blit_to_surface(force);
    } else {
      render_argb(s, pixels_.data());
      SDL_UpdateTexture(texture_, nullptr, pixels_.data(), SCREEN_W * 4);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
      SDL_RenderPresent(renderer_);
    }
    last_present_ = now;
  }

  // Scales the picture into the window surface, letterboxed with square
  // pixels (or 1.2 times as tall with --aspect), and sends the rows that
  // changed since the last frame.
  void blit_to_surface(bool whole) {
    SDL_Surface* surf = SDL_GetWindowSurface(window_);
    if (!surf || surf->format->BytesPerPixel != 4) return;
    const double fit = std::min(double(surf->w) / SCREEN_W, double(surf->h) / logical_h_);
    const double k = fit >= 1 ? std::floor(fit) : fit;  // whole-number scales where they fit
    const int w = std::max(1, int(SCREEN_W * k)), h = std::max(1, int(logical_h_ * k));
    const int x0 = (surf->w - w) / 2, y0 = (surf->h - h) / 2;
    if (w != blit_w_ || h != blit_h_ || surf != blit_surface_) {
      whole = true;
      blit_w_ = w, blit_h_ = h, blit_surface_ = surf;
      column_.resize(size_t(w));
      for (int x = 0; x < w; ++x) column_[size_t(x)] = x * SCREEN_W / w;
      SDL_FillRect(surf, nullptr, SDL_MapRGB(surf->format, 0, 0, 0));
      last_pixels_.clear();
    }
    uint32_t map[COLOR_COUNT + 1];
    uint8_t colors[COLOR_COUNT + 1][3];
    render_colors(machine().screen, colors);
    for (int i = 0; i <= COLOR_COUNT; ++i) map[i] = SDL_MapRGB(surf->format, colors[i][0], colors[i][1], colors[i][2]);
    index_.resize(size_t(SCREEN_W) * SCREEN_H);
    render_indexed(machine().screen, index_.data());
    for (size_t i = 0; i < index_.size(); ++i) pixels_[i] = map[index_[i]];
    // Rows of the picture that changed.
    int first = 0, last = SCREEN_H - 1;
    if (!whole && last_pixels_.size() == pixels_.size()) {
      first = SCREEN_H, last = -1;
      for (int y = 0; y < SCREEN_H; ++y)
        if (memcmp(&pixels_[size_t(y) * SCREEN_W], &last_pixels_[size_t(y) * SCREEN_W], SCREEN_W * 4) != 0) {
          if (first > y) first = y;
          last = y;
        }
      if (last < 0) return;
    }
    last_pixels_ = pixels_;
    SDL_LockSurface(surf);
    const int dy_first = (first * h + SCREEN_H - 1) / SCREEN_H, dy_last = ((last + 1) * h - 1) / SCREEN_H;
    int prev_src = -1;
    uint32_t* prev_row = nullptr;
    for (int dy = dy_first; dy <= dy_last && dy < h; ++dy) {
      const int sy = dy * SCREEN_H / h;
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surf->pixels) + size_t(y0 + dy) * size_t(surf->pitch)) + x0;
      if (sy == prev_src) {
        memcpy(row, prev_row, size_t(w) * 4);
      } else {
        const uint32_t* src = &pixels_[size_t(sy) * SCREEN_W];
        for (int x = 0; x < w; ++x) row[x] = src[column_[size_t(x)]];
      }
      prev_src = sy;
      prev_row = row;
    }
    SDL_UnlockSurface(surf);
    SDL_Rect band{x0, y0 + dy_first, w, dy_last - dy_first + 1};
    if (whole) band = SDL_Rect{0, 0, surf->w, surf->h};
    SDL_UpdateWindowSurfaceRects(window_, &band, 1);
  }

  int scale_;
  bool aspect_;
  int64_t max_ticks_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Uint32 wake_event_ = 0;
  std::atomic<bool> ready_{false};
  bool focused_ = false;
  int refresh_hz_ = 60;
  Uint64 last_present_ = 0;
  int64_t recorded_ = 0;
  std::unique_ptr<Screen> shown_;
  std::vector<uint32_t> pixels_;
  bool use_surface_ = false;
  int logical_h_ = SCREEN_H;
  int blit_w_ = 0, blit_h_ = 0;
  SDL_Surface* blit_surface_ = nullptr;
  std::vector<int> column_;
  std::vector<uint32_t> last_pixels_;
  std::vector<uint8_t> index_;
  RealClock clock_;  // last: its thread starts once the rest is in place
};

}  // namespace

std::unique_ptr<Frontend> make_window(int scale, bool aspect, int64_t max_ticks) {
  return std::make_unique<Window>(scale, aspect, max_ticks);
}

}  // namespace pc98
