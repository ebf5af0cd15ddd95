// web.cpp - the PC-9801 in a web page (emscripten), on the page's clock.
//
// The program runs on the page's one thread; its waits yield to the browser
// through ASYNCIFY (emscripten_sleep), to absolute deadlines of the page's
// clock. The page queues its input (keystrokes, SHIFT) in JavaScript, and
// pump() takes it from there: the module cannot be called into while it is
// suspended in a wait. The screen goes to the page as RGBA pixels, at most
// once per refresh; the DOS standard output as Shift-JIS bytes, which the
// page decodes. Its own functions are those of Module given in quelvorn.html:
// quelvornPresent, quelvornText, quelvornStdout, quelvornTick, quelvornNextInput.
#include <emscripten.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/core.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/console.h"
#include "platform/machine/keyboard.h"
#include "platform/render/render.h"

namespace {

// clang-format off
EM_JS(void, web_present, (const uint8_t* rgba, const uint8_t* text, int text_bytes), {
  Module.quelvornPresent(HEAPU8.subarray(rgba, rgba + 640 * 400 * 4), HEAPU8.slice(text, text + text_bytes));
});
// The program's Shift-JIS (sjis), or text the user gave as it was given (UTF-8).
EM_JS(void, web_stdout, (const char* bytes, int n, bool sjis), {
  Module.quelvornStdout(HEAPU8.slice(bytes, bytes + n), sjis);
});
EM_JS(void, web_tick, (double tick), { Module.quelvornTick(tick); });
// The next input event: 0 for none, 1 + 2 * code for a keystroke, 2 / 4 for SHIFT down / up.
EM_JS(int, web_next_input, (), { return Module.quelvornNextInput(); });
// clang-format on

// The screen as the page shows it: pixels, and the text rows as Shift-JIS
// lines for the page's scripting interface.
struct Canvas {
  std::vector<uint8_t> index = std::vector<uint8_t>(size_t(SCREEN_W) * SCREEN_H);
  std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(SCREEN_W) * SCREEN_H * 4);
};

void show(Canvas& canvas, const pc98::Screen& screen) {
  std::vector<uint8_t>& index = canvas.index;
  std::vector<uint8_t>& rgba = canvas.rgba;
  uint8_t colors[COLOR_COUNT + 1][3];
  pc98::render_indexed(screen, index.data());
  pc98::render_colors(screen, colors);
  for (size_t i = 0; i < index.size(); ++i) {
    const uint8_t* c = colors[index[i]];
    rgba[i * 4] = c[0], rgba[i * 4 + 1] = c[1], rgba[i * 4 + 2] = c[2], rgba[i * 4 + 3] = 255;
  }
  std::string text;
  for (const auto& row : screen.text) {
    for (const pc98::TextCell& cell : row) {
      if (cell.half == 2) continue;
      if (cell.code > 0xFF) text += char(cell.code >> 8);
      text += char(cell.code & 0xFF);
    }
    text += '\n';
  }
  web_present(rgba.data(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

class Web final : public pc98::Frontend {
 public:
  explicit Web(std::shared_ptr<Canvas> canvas) : canvas_(std::move(canvas)) {}
  bool real_time() const override { return true; }
  bool open(std::string*) override { return true; }
  void pump(int64_t now) override {
    if (now != last_tick_) web_tick(double(last_tick_ = now));
    for (int e; (e = web_next_input()) != 0;) {
      if (e & 1)
        pc98::key_pressed(e >> 1);
      else
        pc98::set_shift(e == 2);
    }
  }
  void sleep_until(pc98::Clock::time_point deadline) override {
    const auto left = std::chrono::duration<double, std::milli>(deadline - pc98::Clock::now()).count();
    emscripten_sleep(unsigned(left > 1 ? left : 1));
  }
  void present(const pc98::Screen& screen) override {
    const auto now = pc98::Clock::now();
    if (screen.version == shown_ || now < next_) return;
    shown_ = screen.version;
    next_ = now + std::chrono::microseconds(16667);
    show(*canvas_, screen);
  }
  void close(bool) override {}

 private:
  std::shared_ptr<Canvas> canvas_;
  int64_t last_tick_ = -1;
  uint64_t shown_ = ~uint64_t(0);
  pc98::Clock::time_point next_{};
};

// The page keeps showing the screen as the end sequence found it, as the
// "end" capture of a desktop run does.
class EndScreen final : public pc98::ScreenObserver {
 public:
  explicit EndScreen(std::shared_ptr<Canvas> canvas) : canvas_(std::move(canvas)) {}
  void tick(int64_t, const pc98::Screen&) override {}
  void text_cleared(const pc98::Screen& screen) override { end_ = std::make_unique<pc98::Screen>(screen); }
  void run_ended(pc98::RunEnd how, const pc98::Screen* screen) override {
    if (how == pc98::RunEnd::NO_GRAPHICS) return;
    show(*canvas_, how == pc98::RunEnd::CLOSED && end_ ? *end_ : *screen);
  }

 private:
  std::shared_ptr<Canvas> canvas_;
  std::unique_ptr<pc98::Screen> end_;
};

}  // namespace

void pc98::console_out(const std::vector<ConsolePiece>& pieces) {
  for (const ConsolePiece& p : pieces) web_stdout(p.bytes.data(), int(p.bytes.size()), p.sjis);
}

namespace pc98 {

WebFrontend make_web() {
  auto canvas = std::make_shared<Canvas>();
  return {std::make_unique<Web>(canvas), std::make_unique<EndScreen>(canvas)};
}

}  // namespace pc98
