// web.cpp - the PC-9801 in a web page (emscripten), on the page's clock.
//
// The program runs on the page's one thread; its waits yield to the browser
// through ASYNCIFY until an absolute deadline of the page's clock, or until
// the page has something for it (input, Stop), whichever comes first: input
// is taken at once, as in the window. The page queues its input in
// JavaScript and pump() takes it from there, and hears of each input with
// its moment (the tick, and the pass between ticks), to make the run again.
// A run a link shares plays the link's script instead, each input at its
// own moment, on the real clock.
//
// The screen goes to the page as the rectangle of RGBA pixels that changed
// since it was shown last, at most once a frame and never while the page is
// hidden; where the page shows it at a fraction, also as the rows of that
// fraction the changes reach, drawn by area here from the groups that
// changed (as the window draws it); the text screen's rows as Shift-JIS,
// only when they changed; the DOS standard output as Shift-JIS bytes, or the
// user's own bytes for text from the command line. Every tick is told to
// the page as it passes, with the page's time. The page's side is the
// functions of Module that quelvorn.html gives: quelvornPresent,
// quelvornFraction, quelvornText, quelvornStdout, quelvornTick,
// quelvornNextInput, quelvornWait, quelvornHidden, quelvornStopRequested,
// quelvornKeyWait, quelvornInputTaken, quelvornLetGo; a run made again from
// the input gives quelvornProgress. The page draws the picture from this
// memory: it is told before the memory is let go (quelvornLetGo).
//
// The fit (quelvorn_fit) and the fraction's size (quelvorn_show_fraction)
// are exports the page calls between the run's waits, or on an instance
// whose run has not begun: the page's one instance lays out the screen
// before its run and draws it during it.
#include <emscripten.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/frontends/frontends.h"
#include "platform/machine/console.h"
#include "platform/machine/timer.h"
#include "platform/render/fit.h"
#include "platform/render/render.h"

namespace {

// clang-format off
// The picture as RGBA and as colour indexes, with the RGBA of its 17
// colours, and the rectangle of it that changed.
EM_JS(void, web_present, (const uint8_t* rgba, const uint8_t* index, const uint32_t* colors, int x, int y, int w, int h), {
  Module.quelvornPresent(HEAPU8.subarray(rgba, rgba + 640 * 400 * 4), HEAPU8.subarray(index, index + 640 * 400),
                         HEAPU32.subarray(colors >> 2, (colors >> 2) + 17), x, y, w, h);
});
// Rows [first, end) of the fraction's width x height RGBA pixels, at `pixels`.
EM_JS(void, web_fraction, (const uint32_t* pixels, int width, int height, int first, int end), {
  Module.quelvornFraction(HEAPU8.buffer, pixels, width, height, first, end);
});
// The picture handed over is about to be freed.
EM_JS(void, web_let_go, (), {
  if (Module.quelvornLetGo) Module.quelvornLetGo();
});
EM_JS(void, web_text, (const uint8_t* text, int n), { Module.quelvornText(HEAPU8.slice(text, text + n)); });
// The program's Shift-JIS (sjis), or text the user gave as it was given (UTF-8).
EM_JS(void, web_stdout, (const char* bytes, int n, bool sjis), {
  Module.quelvornStdout(HEAPU8.slice(bytes, bytes + n), sjis);
});
EM_JS(void, web_tick, (double tick), { Module.quelvornTick(tick); });
// The next input event: 0 for none, 1 + 2 * code for a keystroke, 2 / 4 for SHIFT down / up.
EM_JS(int, web_next_input, (), { return Module.quelvornNextInput(); });
EM_JS(bool, web_hidden, (), { return Module.quelvornHidden(); });
// The input taken at tick `tick` (as web_next_input gives it), seen by
// that tick's pass (`pass` 0) or by the pass-th pass of its own after it,
// for the page to make the run again.
EM_JS(void, web_input_taken, (double tick, int pass, int event), { Module.quelvornInputTaken(tick, event, pass); });
EM_JS(void, web_replay_progress, (double tick), { Module.quelvornProgress(tick); });
EM_JS(bool, web_stop_requested, (), { return Module.quelvornStopRequested(); });
EM_JS(void, web_key_wait, (bool waiting), { Module.quelvornKeyWait(waiting); });
// Yields to the page for `ms` milliseconds, or until it has input or Stop,
// or (`frame`) until the browser's next frame: true if that ended it.
// The program may end as it goes on (exit throws ExitStatus to unwind it):
// that is the run's end, which the page hears of, not an error of the page.
EM_JS(bool, web_wait, (double ms, bool frame), {
  return Asyncify.handleSleep((wakeUp) => {
    Module.quelvornWait(ms, frame).then((atFrame) => {
      try {
        wakeUp(atFrame ? 1 : 0);
      } catch (e) {
        if (!(e && e.name === "ExitStatus") && e !== "unwind") throw e;
      }
    });
  });
});
// clang-format on

constexpr auto kFrame = std::chrono::microseconds(16667);  // a display's frame at 60 Hz
// Frames closer than this are not shown: a faster display gets every other one.
constexpr auto kLeastGap = std::chrono::microseconds(12500);
// Where the browser gives the page no frames, a timer's: 30 a second.
constexpr auto kTimerFrame = 2 * kFrame;

// The fraction the page shows the screen at (none while its width is 0),
// and its pixels.
struct Fraction {
  pc98::Fit fit;
  std::vector<uint32_t> pixels;

  // Rows `rows` of it drawn again (only where the groups in `changed`
  // reach, when given) from 640x400 colour indexes in `colors`, and handed
  // to the page.
  void draw(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], pc98::Rows rows,
            const pc98::RowGroups* changed) {
    if (fit.width <= 0) return;
    pc98::draw_by_area(index, colors, fit, pixels.data(), size_t(fit.width), rows, changed);
    if (rows.end > rows.first) web_fraction(pixels.data(), fit.width, fit.height, rows.first, rows.end);
  }
};
Fraction fraction;

// What the page is shown: the picture as RGBA, brought up to date only where
// it changed, the fraction where the page shows one, and the text screen's
// rows as Shift-JIS lines.
class Page;
Page* live_page = nullptr;  // the run's, once it has shown a screen

class Page {
 public:
  Page() : rgba_(size_t(SCREEN_W) * SCREEN_H, 0) {}
  ~Page() {
    web_let_go();  // before the picture's memory, which the page draws from
    if (live_page == this) live_page = nullptr;
  }

  // Shows what changed of `screen`, through the run's picture (all of it
  // when `whole`).
  void show(pc98::ScreenPicture& picture, const pc98::Screen& screen, bool whole) {
    picture.update(screen);
    if (reader_ < 0) reader_ = picture.add_reader();
    if (colors_seen_ != picture.colors_version()) {
      colors_seen_ = picture.colors_version();
      // RGBA in memory: red in the lowest byte of the wasm's little-endian words.
      pc98::pixel_map(picture.colors(), 0, 8, 16, 0xFF000000u, map_);
      whole = true;
    }
    const pc98::ScreenPicture::Changes& changes = picture.changes(reader_);
    const uint8_t* index = picture.index();
    int top = SCREEN_H, bottom = 0, left = ROW_BYTES, right = 0;
    for (int y = whole ? 0 : changes.first; y < (whole ? SCREEN_H : changes.end); ++y) {
      const pc98::RowGroups& groups = changes.rows[y];
      if (!whole && !groups.any()) continue;
      for (int g = 0; g < ROW_BYTES; ++g) {
        if (!whole && !(groups.bits[g >> 6] >> (g & 63) & 1)) continue;
        left = std::min(left, g), right = std::max(right, g + 1);
        const size_t i = size_t(y) * SCREEN_W + size_t(g) * 8;
        pc98::index_to_pixels(index + i, 8, map_, &rgba_[i]);
      }
      top = std::min(top, y), bottom = y + 1;
    }
    if (top < bottom) {
      web_present(reinterpret_cast<const uint8_t*>(rgba_.data()), index, map_, left * 8, top, (right - left) * 8,
                  bottom - top);
      fraction.draw(index, map_, pc98::fraction_rows(fraction.fit, top, bottom), whole ? nullptr : changes.rows);
    }
    picture.seen(reader_);
    picture_ = &picture, live_page = this;
    if (whole || screen.text_version != text_seen_) {
      text_seen_ = screen.text_version;
      std::string text;
      for (const auto& row : screen.text) text += pc98::text_row_sjis(row) + '\n';
      // A cell written again with what it held is no change for the page.
      if (whole || text != text_) {
        web_text(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
        text_ = std::move(text);
      }
    }
  }

  // The whole fraction drawn again from the picture as last shown.
  void draw_fraction() { fraction.draw(picture_->index(), map_, {0, fraction.fit.height}, nullptr); }

 private:
  pc98::ScreenPicture* picture_ = nullptr;  // the run's, as last shown
  int reader_ = -1;                         // of the run's picture, taken at the first frame
  std::vector<uint32_t> rgba_;
  uint32_t map_[COLOR_COUNT + 1] = {};
  uint64_t colors_seen_ = 0;
  uint64_t text_seen_ = ~uint64_t(0);
  std::string text_;  // the text as the page has it
};

// The input as the page's queue and a script have it: 1 + 2 * code for a
// keystroke, 2 / 4 for SHIFT down / up.
int page_code(const pc98::InputEvent& e) {
  return e.kind == pc98::InputEvent::KEY ? 1 + 2 * e.code : e.kind == pc98::InputEvent::SHIFT_DOWN ? 2 : 4;
}

class Web final : public pc98::Frontend {
 public:
  // With a script, its input in place of the page's: a run shared by a
  // link, played again on the real clock.
  Web(std::shared_ptr<Page> page, std::vector<pc98::ScriptEvent> script)
      : page_(std::move(page)), script_(std::move(script)), scripted_(!script_.empty()) {}
  bool real_time() const override { return true; }
  bool open(pc98::DisplayHost&, std::string*) override { return true; }
  pc98::Input pump(pc98::Moment at) override {
    pc98::Input in;
    at_ = at;
    if (scripted_) {
      for (; next_ < script_.size() && script_[next_].at <= at; ++next_) {
        web_input_taken(double(at.tick), at.pass, page_code(script_[next_].input));
        in.events.push_back(script_[next_].input);
      }
    }
    for (int e; (e = web_next_input()) != 0;) {
      if (scripted_) continue;  // the visitor's keys have no part in a shared run
      web_input_taken(double(at.tick), at.pass, e);
      if (e & 1)
        in.events.push_back({pc98::InputEvent::KEY, e >> 1});
      else
        in.events.push_back({e == 2 ? pc98::InputEvent::SHIFT_DOWN : pc98::InputEvent::SHIFT_UP});
    }
    in.close = web_stop_requested();
    return in;
  }
  // A script's input is handed over at its own moment, whatever the page's
  // frames: no tick after the next input's comes due before that input is
  // handed over (the owner's clock starts at its first look at this one),
  // and input between a tick's pass and the next is taken at once.
  pc98::Clock::time_point now() const override {
    const auto real = pc98::Clock::now();
    if (!scripted_) return real;
    if (!origin_) origin_ = real;
    if (next_ >= script_.size()) return real;
    const auto held =
        *origin_ + (script_[next_].at.tick + 1) * std::chrono::milliseconds(TICK_MS) - std::chrono::microseconds(1);
    return std::min(real, held);
  }
  void sleep_until(pc98::Clock::time_point deadline) override {
    if (scripted_ && next_ < script_.size() && script_[next_].at.tick <= at_.tick) return;
    const auto left = std::chrono::duration<double, std::milli>(deadline - pc98::Clock::now()).count();
    if (web_wait(left > 0 ? left : 0, true)) frame_came_ = true;
  }
  // The program wakes at the browser's frames and draws in them: one task a
  // frame, each drawn in time for the frame it is shown in. The ticks that
  // came due since run first, one after another, and input wakes it before.
  // The deadline is for a page that gets none.
  pc98::Clock::time_point next_frame() const override {
    return whole_ ? pc98::Clock::time_point{} : pc98::Clock::now() + kTimerFrame;
  }
  void present(const pc98::ScreenFrame& frame) override {
    const pc98::Screen& screen = frame.screen();
    if (web_hidden()) {
      whole_ = true;  // all of it once the page is seen again
      return;
    }
    const auto now = pc98::Clock::now();
    if (!whole_) {
      if (screen.version == shown_) return;
      // At a browser frame; where the browser gives none (it may throttle a
      // page it does not show, such as a frame scrolled out of view), at the
      // timer's (which may come a little early).
      const auto since = now - shown_at_;
      if (frame_came_ ? since < kLeastGap : since < kTimerFrame * 3 / 4) {
        frame_came_ = false;
        return;
      }
    }
    shown_ = screen.version, shown_at_ = now, frame_came_ = false;
    page_->show(frame.picture(), screen, whole_);
    whole_ = false;
  }
  void key_wait(bool waiting) override { web_key_wait(waiting); }
  void close(bool) override {}

 private:
  std::shared_ptr<Page> page_;
  std::vector<pc98::ScriptEvent> script_;
  bool scripted_;
  size_t next_ = 0;                                        // the script's next input
  pc98::Moment at_;                                        // of the last pump
  mutable std::optional<pc98::Clock::time_point> origin_;  // the owner's tick 0
  uint64_t shown_ = ~uint64_t(0);
  bool whole_ = true;
  bool frame_came_ = false;  // a browser frame began since the last one shown
  pc98::Clock::time_point shown_at_{};
};

// The page's view of the run: every tick as it passes, and the screen as
// the end sequence found it (as the "end" capture of a desktop run has it)
// left on the page.
class PageObserver final : public pc98::ScreenObserver {
 public:
  explicit PageObserver(std::shared_ptr<Page> page) : page_(std::move(page)) {}
  void tick(int64_t t, const pc98::ScreenFrame&) override { web_tick(double(t)); }
  void text_cleared(const pc98::ScreenFrame& frame) override { end_ = std::make_unique<pc98::Screen>(frame.screen()); }
  void run_ended(pc98::RunEnd how, const pc98::ScreenFrame* frame) override {
    if (how == pc98::RunEnd::NO_GRAPHICS) return;
    page_->show(frame->picture(), how == pc98::RunEnd::CLOSED && end_ ? *end_ : frame->screen(), true);
  }

 private:
  std::shared_ptr<Page> page_;
  std::unique_ptr<pc98::Screen> end_;
};

// A run made again from the input the page took, on the virtual clock: the
// headless front-end with its script, which the page's thread is given back
// to every 30 ms of work, and told how far the run has come.
class Replay final : public pc98::Frontend {
 public:
  explicit Replay(std::unique_ptr<pc98::Frontend> headless) : headless_(std::move(headless)) {}
  bool real_time() const override { return false; }
  bool open(pc98::DisplayHost& host, std::string* why) override { return headless_->open(host, why); }
  pc98::Input pump(pc98::Moment at) override {
    if (emscripten_get_now() - yielded_ > kWorkMs) {
      web_replay_progress(double(at.tick));
      web_wait(0, false);
      yielded_ = emscripten_get_now();
    }
    return headless_->pump(at);
  }
  int next_pass(int64_t tick) const override { return headless_->next_pass(tick); }
  void sleep_until(pc98::Clock::time_point) override {}
  void present(const pc98::ScreenFrame&) override {}
  bool keys_may_come() const override { return headless_->keys_may_come(); }
  bool input_may_come() const override { return headless_->input_may_come(); }
  void close(bool lost) override { headless_->close(lost); }

 private:
  static constexpr double kWorkMs = 30;
  std::unique_ptr<pc98::Frontend> headless_;
  double yielded_ = emscripten_get_now();
};

}  // namespace

void pc98::console_out(const std::vector<ConsolePiece>& pieces) {
  for (const ConsolePiece& p : pieces) web_stdout(p.bytes.data(), int(p.bytes.size()), p.sjis);
}

namespace pc98 {

WebFrontend make_web(std::vector<ScriptEvent> script) {
  auto page = std::make_shared<Page>();
  return {std::make_unique<Web>(page, std::move(script)), std::make_unique<PageObserver>(page)};
}

std::unique_ptr<Frontend> make_web_replay(std::vector<ScriptEvent> events) {
  return std::make_unique<Replay>(make_headless(std::move(events)));
}

}  // namespace pc98

// The one fit (fit.h), for the page's layout: x, y, width, height and scale
// of the picture in a space of device pixels, by the page's rule (a
// FitRule: whole pixels where they fill the space well, always or never).
extern "C" EMSCRIPTEN_KEEPALIVE const int* quelvorn_fit(int width, int height, double density, int aspect, int scale,
                                                        int rule) {
  static int answer[5];
  pc98::FitSpace space;
  space.width = width, space.height = height, space.density = density, space.aspect = aspect != 0;
  space.scale = scale;
  space.rule = rule == int(pc98::FitRule::WHOLE) || rule == int(pc98::FitRule::FILL) ? pc98::FitRule(rule)
                                                                                     : pc98::FitRule::FILLS_WELL;
  const pc98::Fit f = pc98::fit_picture(space);
  answer[0] = f.x, answer[1] = f.y, answer[2] = f.width, answer[3] = f.height, answer[4] = f.scale;
  return answer;
}

// The picture the page had shown, for an instance whose run has not begun:
// the page puts its colour indexes at quelvorn_picture_index's 640x400 and
// the RGBA of its 17 colours at quelvorn_picture_colors'.
namespace {
std::vector<uint8_t> given_index(size_t(SCREEN_W) * SCREEN_H);
uint32_t given_colors[COLOR_COUNT + 1];
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* quelvorn_picture_index() { return given_index.data(); }
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t* quelvorn_picture_colors() { return given_colors; }

// The page shows the screen at a fraction of width x height device pixels
// (0 x 0: at a whole scale, which the page draws itself). With `draw`, all
// of it is drawn at once, from the run's picture as last shown, or before a
// run from the picture the page gave.
extern "C" EMSCRIPTEN_KEEPALIVE void quelvorn_show_fraction(int width, int height, int draw) {
  pc98::Fit& fit = fraction.fit;
  fit.width = std::max(0, width), fit.height = fit.width > 0 ? std::max(1, height) : 0;
  fraction.pixels.resize(size_t(fit.width) * size_t(fit.height));
  if (!draw || fit.width == 0) return;
  if (live_page)
    live_page->draw_fraction();
  else
    fraction.draw(given_index.data(), given_colors, {0, fit.height}, nullptr);
}
