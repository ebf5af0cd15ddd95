// web.cpp - the PC-9801 in a web page (emscripten), on the page's clock.
//
// The program runs on the page's one thread; its waits yield to the browser
// through ASYNCIFY until an absolute deadline of the page's clock, or until
// the page has something for it (input, Stop), whichever comes first: input
// is taken at once, as in the window. The page queues its input in
// JavaScript and pump() takes it from there.
//
// The screen goes to the page as the rectangle of RGBA pixels that changed
// since it was shown last, at most once a frame and never while the page is
// hidden; the text screen's rows as Shift-JIS, only when they changed; the
// DOS standard output as Shift-JIS bytes, or the user's own bytes for text
// from the command line. Every tick is told to the page as it passes, with
// the page's time. The page's side is the functions of Module that
// quelvorn.html gives: quelvornPresent, quelvornText, quelvornStdout,
// quelvornTick, quelvornNextInput, quelvornWait, quelvornHidden,
// quelvornStopRequested, quelvornKeyWait, quelvornInputTaken; a run made
// again from the input gives quelvornProgress.
#include <emscripten.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/frontends/frontends.h"
#include "platform/machine/console.h"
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

// What the page is shown: the picture as RGBA, brought up to date only where
// it changed, and the text screen's rows as Shift-JIS lines.
class Page {
 public:
  Page() : rgba_(size_t(SCREEN_W) * SCREEN_H, 0) {}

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
    picture.seen(reader_);
    if (top < bottom)
      web_present(reinterpret_cast<const uint8_t*>(rgba_.data()), index, map_, left * 8, top, (right - left) * 8,
                  bottom - top);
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

 private:
  int reader_ = -1;  // of the run's picture, taken at the first frame
  std::vector<uint32_t> rgba_;
  uint32_t map_[COLOR_COUNT + 1] = {};
  uint64_t colors_seen_ = 0;
  uint64_t text_seen_ = ~uint64_t(0);
  std::string text_;  // the text as the page has it
};

class Web final : public pc98::Frontend {
 public:
  explicit Web(std::shared_ptr<Page> page) : page_(std::move(page)) {}
  bool real_time() const override { return true; }
  bool open(pc98::DisplayHost&, std::string*) override { return true; }
  pc98::Input pump(pc98::Moment at) override {
    pc98::Input in;
    for (int e; (e = web_next_input()) != 0;) {
      web_input_taken(double(at.tick), at.pass, e);
      if (e & 1)
        in.events.push_back({pc98::InputEvent::KEY, e >> 1});
      else
        in.events.push_back({e == 2 ? pc98::InputEvent::SHIFT_DOWN : pc98::InputEvent::SHIFT_UP});
    }
    in.close = web_stop_requested();
    return in;
  }
  void sleep_until(pc98::Clock::time_point deadline) override {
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

WebFrontend make_web() {
  auto page = std::make_shared<Page>();
  return {std::make_unique<Web>(page), std::make_unique<PageObserver>(page)};
}

std::unique_ptr<Frontend> make_web_replay(std::vector<ScriptEvent> events) {
  return std::make_unique<Replay>(make_headless(std::move(events)));
}

}  // namespace pc98

// The one fit (fit.h), for the page's layout: x, y, width, height and scale
// of the picture in a space of device pixels.
extern "C" EMSCRIPTEN_KEEPALIVE const int* quelvorn_fit(int width, int height, double density, int aspect, int scale) {
  static int answer[5];
  pc98::FitSpace space;
  space.width = width, space.height = height, space.density = density, space.aspect = aspect != 0;
  space.scale = scale;
  const pc98::Fit f = pc98::fit_picture(space);
  answer[0] = f.x, answer[1] = f.y, answer[2] = f.width, answer[3] = f.height, answer[4] = f.scale;
  return answer;
}

// A fraction on the page, drawn by area as the window draws it: the page
// puts the picture's colour indexes in quelvorn_area_index's 640x400 and
// the RGBA of its 17 colours in quelvorn_area_colors', and quelvorn_by_area
// draws again the pixels of a width x height fraction that the groups
// changed in picture rows [from, to) reach (all of it when `whole`, or when
// the size or the colours changed). Gives where the fraction lies in memory
// and the rows drawn, first and end.
namespace {
std::vector<uint8_t> area_index(size_t(SCREEN_W) * SCREEN_H), area_drawn(area_index.size());
uint32_t area_colors[COLOR_COUNT + 1], area_colors_drawn[COLOR_COUNT + 1];
std::vector<pc98::RowGroups> area_changed(SCREEN_H);
std::vector<uint32_t> area_out;
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* quelvorn_area_index() { return area_index.data(); }
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t* quelvorn_area_colors() { return area_colors; }

extern "C" EMSCRIPTEN_KEEPALIVE const int* quelvorn_by_area(int width, int height, int from, int to, int whole) {
  static int answer[3];
  pc98::Fit fit;
  fit.width = std::max(1, width), fit.height = std::max(1, height);
  if (area_out.size() != size_t(fit.width) * size_t(fit.height)) {
    area_out.resize(size_t(fit.width) * size_t(fit.height));
    whole = 1;
  }
  if (std::memcmp(area_colors, area_colors_drawn, sizeof area_colors) != 0) {
    std::memcpy(area_colors_drawn, area_colors, sizeof area_colors);
    whole = 1;
  }
  from = whole ? 0 : std::clamp(from, 0, SCREEN_H), to = whole ? SCREEN_H : std::clamp(to, from, SCREEN_H);
  const pc98::Rows rows = pc98::fraction_rows(fit, from, to);
  const pc98::RowGroups* changed = nullptr;
  if (whole) {
    area_drawn = area_index;
  } else {
    // The groups that differ from what the fraction shows.
    for (int y = from; y < to; ++y) {
      pc98::RowGroups& groups = area_changed[size_t(y)];
      groups = {};
      uint8_t* drawn = &area_drawn[size_t(y) * SCREEN_W];
      const uint8_t* now = &area_index[size_t(y) * SCREEN_W];
      for (int g = 0; g < ROW_BYTES; ++g)
        if (std::memcmp(drawn + g * 8, now + g * 8, 8) != 0) groups.bits[g >> 6] |= uint64_t(1) << (g & 63);
      std::memcpy(drawn, now, SCREEN_W);
    }
    changed = area_changed.data();
  }
  pc98::draw_by_area(area_drawn.data(), area_colors, fit, area_out.data(), size_t(fit.width), rows, changed);
  // Rows the fraction's rows also cover, outside [from, to), must find none.
  if (changed)
    for (int y = from; y < to; ++y) area_changed[size_t(y)] = {};
  answer[0] = int(reinterpret_cast<intptr_t>(area_out.data())), answer[1] = rows.first, answer[2] = rows.end;
  return answer;
}
