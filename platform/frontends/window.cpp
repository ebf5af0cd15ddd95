// window.cpp - the PC-9801 screen in an SDL2 window, on the real clock: the
// front-end itself, its keys and its frames.
//
// The picture is the same renderer's output that the .png captures give,
// scaled by a whole number (the largest that fits the desktop, or --scale),
// optionally 1.2 times as tall as wide (--aspect, a 4:3 monitor of the
// time), letterboxed in full screen (F11 or Alt+Enter). Every other key
// press is a keystroke; SHIFT alone is not, and the shift-status byte
// follows either SHIFT key while the window has the focus.
//
// The parts, a file each: how the picture is drawn (window_paths, with the
// kernels of render/fit), the pixels shared with the X server
// (window_shm), the X connection's errors and the wait on it (window_x11),
// and when frames are shown (window_pacing). Presentation never waits for
// the display: the renderer is made without vsync and frames are paced to
// the display's refresh here.
//
// A display that goes away, or a window that another program destroys,
// ends the run as a lost display: status 1, a line saying so, the outputs
// whole.
//
// Threads: SDL is used on the main thread only; the owner has it sleep on
// the X connection until the next tick or frame is due.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/frontends/frontends.h"
#include "platform/frontends/window_pacing.h"
#include "platform/frontends/window_paths.h"
#include "platform/frontends/window_x11.h"
#include "platform/render/fit.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

constexpr auto kPumpEvery = std::chrono::seconds(1);  // a pump now and then all the same

class Window final : public Frontend {
 public:
  Window(int scale, bool aspect) : scale_(scale), aspect_(aspect) {}
  ~Window() override { close(x11::display_lost()); }

  bool real_time() const override { return true; }

  bool open(DisplayHost& host, std::string* why) override {
    host_ = &host;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!(asked && *asked) && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
      *why = "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
      return false;
    }
    // A late error comes in while SDL closes its connections.
    x11::install_handlers(host);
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
    if (!paths_.open(SCREEN_W * scale, rows * scale, aspect_, why)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    window_ = paths_.window();
    x_display_ = paths_.x_display();
    x_fd_ = x_display_ ? ConnectionNumber(x_display_) : -1;
    // The X events come along too, for the one SDL passes over: the
    // window destroyed by another program.
    x11::watch_window(paths_.x_window());
    if (x_display_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_ShowWindow(window_);
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) pacer_.set_refresh(mode.refresh_rate);
    focused_ = true;
    redraw_ = true;
    return true;
  }

  void close(bool lost) override {
    // A window another program destroyed is not touched again either.
    lost = lost || x11::display_lost() || x11::window_destroyed();
    x11::watch_window(0);
    const bool open = window_ != nullptr;
    paths_.close(lost);
    window_ = nullptr;
    x_display_ = nullptr;
    x_fd_ = -1;
    if (open && !lost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // SDL's event pump asks the X server several times over; it runs only
  // when the connection has had something to read (or Xlib held events
  // already), and once a second: everything SDL reports comes from there.
  Input pump(Moment) override {
    if (!window_) return {};
    if (x_fd_ < 0 || input_ready_ || Clock::now() >= next_pump_) {
      SDL_PumpEvents();
      input_ready_ = false;
      next_pump_ = Clock::now() + kPumpEvery;
      drain();
    }
    check_window();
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
    if (x11::wait_for_input(x_display_, x_fd_, deadline)) input_ready_ = true;
  }

  void present(const ScreenFrame& frame) override { show(frame); }
  Clock::time_point next_frame() const override {
    return redraw_ || !window_ ? Clock::time_point{} : pacer_.next_frame();
  }

 private:
  // The events already taken in, without asking for more.
  void drain() {
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(e);
    update_shift();
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        taken_.close = true;  // the run ends at the owner's next look
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused_ = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focused_ = false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) taken_.close = true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) redraw_ = true;
        break;
      case SDL_SYSWMEVENT:
        if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11) x11::destroyed_by(e.syswm.msg->msg.x11.event);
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

  // Another program destroyed the window: the run ends as with a lost
  // display, and nothing touches the window again.
  void check_window() {
    if (x11::window_destroyed()) host_->display_lost("lost the window: another program destroyed it");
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

  // A new frame when the screen changed, at the display's refresh rate.
  void show(const ScreenFrame& frame) {
    if (!window_) return;
    check_window();
    bool whole = redraw_;
    const auto now = Clock::now();
    if (!whole && !pacer_.due(now)) return;
    redraw_ = false;
    ScreenPicture& picture = frame.picture();
    if (reader_ < 0) reader_ = picture.add_reader();
    if (colors_seen_ != picture.colors_version()) {
      colors_seen_ = picture.colors_version();
      memcpy(shown_colors_, picture.colors(), sizeof shown_colors_);
      whole = true;
    }
    // The groups that changed since the frame shown last.
    const ScreenPicture::Changes& changes = picture.changes(reader_);
    const bool changed = whole || changes.first < changes.end;
    pacer_.looked(now, changed);
    if (!changed) return;
    if (!paths_.show(picture.index(), changes, whole, shown_colors_)) redraw_ = true;
    picture.seen(reader_);
  }

  int scale_;
  bool aspect_;
  DisplayHost* host_ = nullptr;
  WindowPaths paths_;
  FramePacer pacer_;
  SDL_Window* window_ = nullptr;
  Display* x_display_ = nullptr;  // the X connection SDL uses, when it is X11
  int x_fd_ = -1;
  bool input_ready_ = false;
  Clock::time_point next_pump_{};
  Input taken_;         // input not yet handed over
  bool shift_ = false;  // SHIFT as last handed over
  bool focused_ = false;
  bool redraw_ = false;
  int reader_ = -1;  // of the run's picture, taken at the first frame
  uint64_t colors_seen_ = 0;
  uint8_t shown_colors_[COLOR_COUNT + 1][3] = {};
};

}  // namespace

bool window_renderer_known(const std::string& name, std::string* names) { return WindowPaths::known(name, names); }

std::unique_ptr<Frontend> make_window(int scale, bool aspect) { return std::make_unique<Window>(scale, aspect); }

}  // namespace pc98
