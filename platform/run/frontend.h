// frontend.h - what sits behind the PC-9801: the contract between the run's
// owner (run.h) and a front-end (headless, a window, a web page), and the
// observers that watch the screen (captures, the recording, the trace).
//
// The owner holds the machine, its clock, its input queue, the one wait
// point and the one shared picture of the screen. A front-end only opens
// and closes the display, hands back the input it took, sleeps until a
// deadline or an input, and presents the frame it is handed. Data flows one
// way: program -> machine -> observers and front-end; neither calls back
// into the program, and nothing but the owner writes the machine.
//
// Threads: every call below comes from the program's main thread.
//
// Order of the front-end calls in a run:
//   1. open()                   once, when the program opens graphics;
//                               nothing else comes if it fails.
//   2. pump(), present(), next_frame(), sleep_until()
//                               any number, at the owner's wait points, in
//                               this order within one wait: pump, present,
//                               then (real clock only) next_frame and
//                               sleep_until; while the owner catches up on
//                               ticks that came due, looks without pump and
//                               present come between.
//   3. close()                  once, when the run ends or graphics close;
//                               after it nothing else comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc98 {

struct Screen;
class ScreenPicture;
class Fonts;

using Clock = std::chrono::steady_clock;

// One input as a front-end takes it: a keystroke, with its code (the same
// in every front-end: the character for a character key, Enter 13, Esc 27,
// Backspace 8, Tab 9, letters in lower case, 0 for any other key; SHIFT,
// CTRL, ALT and the like alone are none), or SHIFT going down or up.
struct InputEvent {
  enum Kind : uint8_t { KEY, SHIFT_DOWN, SHIFT_UP } kind = KEY;
  int code = 0;
  bool operator==(const InputEvent&) const = default;
};

// What one pump took: the input in the order it came, and whether the user
// asked to end the run (a window's close button, a page's Stop).
struct Input {
  std::vector<InputEvent> events;
  bool close = false;
};

// When input is taken: at tick `tick`, and `pass` 0 where the tick's own
// pass sees it, or n >= 1 where it came after that pass and, as the n-th
// input since, brought a pass of its own before the next tick. The
// PC-9801's keyboard interrupt came whenever a key did, so a pass between
// two ticks could see it.
struct Moment {
  int64_t tick = 0;
  int pass = 0;
  auto operator<=>(const Moment&) const = default;
};

// What a front-end and an observer are handed: the screen as the program
// left it, with the run's one shared picture of it and the fonts its text is
// drawn with. Valid only during the call it is handed to.
class ScreenFrame {
 public:
  ScreenFrame(const Screen& screen, ScreenPicture& picture, Fonts& fonts, int shift_read)
      : screen_(screen), picture_(picture), fonts_(fonts), shift_read_(shift_read) {}
  const Screen& screen() const { return screen_; }
  // The picture (colour indexes, colours, and for each of its readers the
  // groups that changed since it last looked), brought up to date with the
  // screen; rendered once however many ask.
  ScreenPicture& picture() const;
  Fonts& fonts() const { return fonts_; }
  // The BIOS shift-status byte as the program last read it, or -1.
  int shift_read() const { return shift_read_; }

 private:
  const Screen& screen_;
  ScreenPicture& picture_;
  Fonts& fonts_;
  int shift_read_;
};

// What the owner does for a front-end that finds its display gone where it
// cannot return (an X I/O error): it ends the run as a lost display, without
// touching the display again.
class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  [[noreturn]] virtual void display_lost(const char* message) = 0;
};

class Frontend {
 public:
  virtual ~Frontend() = default;

  // True: ticks follow the real clock, 10 ms each, and the owner calls
  // sleep_until between looks. False: a virtual clock, which moves one tick
  // at each step of a wait and never sleeps.
  virtual bool real_time() const = 0;

  // Opens the display. False, with a reason for the user, when none can be
  // had; the program then reports a graphics error. `host` lives as long as
  // the front-end.
  virtual bool open(DisplayHost& host, std::string* why) = 0;

  // The input that has arrived, without waiting; the owner applies it. `at`
  // is the moment it is taken at: a scripted front-end gives its input of
  // moments up to it, a live one may tell its user (or keep, to make the
  // run again) when each input came. Must return within about a
  // millisecond.
  virtual Input pump(Moment at) = 0;

  // Virtual clock only: the pass of the next input at `tick` that comes
  // after the tick's own pass (as pump's Moment), or 0 when there is none.
  virtual int next_pass(int64_t tick) const {
    (void)tick;
    return 0;
  }

  // Real clock only: sleeps until `deadline` or until input arrives,
  // whichever comes first. It may return early; the owner looks again.
  virtual void sleep_until(Clock::time_point deadline) = 0;

  // Real clock only: the time now, by which the ticks come due; the
  // deadlines of sleep_until and next_frame are on it. The default, the
  // system's steady clock.
  virtual Clock::time_point now() const { return Clock::now(); }

  // Real clock only: when present() next shows a frame. Nothing of the
  // passes between two frames can be seen, so the owner may sleep until then
  // and run the passes of the ticks that came due one after another, each
  // with the input that came before its tick (input wakes it early, so no
  // input waits). The default, the distant past: sleep tick by tick.
  virtual Clock::time_point next_frame() const { return {}; }

  // The screen as it is now. The front-end decides whether a frame is due
  // (it paces itself to its display) and shows only what changed, from the
  // picture's changed groups; it must never wait for the display here (no
  // vsync wait).
  virtual void present(const ScreenFrame& frame) = 0;

  // The program waits for a keystroke (getch) from now on, or no longer
  // (false): a front-end may tell its user so. Comes at the start and the
  // end of such a wait, around its pumps and presents.
  virtual void key_wait(bool waiting) { (void)waiting; }

  // False when no keystroke can come any more (a script with none left):
  // a wait for a key then ends the run with status 3.
  virtual bool keys_may_come() const { return true; }
  // False when no input at all can come any more (a script used up): a
  // program that polls for a key then ends the run with status 3.
  virtual bool input_may_come() const { return true; }

  // Closes the display; `lost` when the connection to it is gone, so that
  // nothing may touch it.
  virtual void close(bool lost) = 0;
};

// How a run ends, for the observers.
enum class RunEnd {
  CLOSED,       // the program closed graphics: its end sequence began at the last clrscr
  HALTED,       // a signal, a limit, a lost display: the screen as it is
  NO_GRAPHICS,  // graphics never opened
};

// Watches the screen. All calls come from the main thread; the frame is
// valid only during the call.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // The screen of tick `t` (as the pass of tick t left it), for every tick
  // in order from the first wait point after graphics opened.
  virtual void tick(int64_t t, const ScreenFrame& frame) = 0;
  // clrscr with graphics open: the screen just before its text is cleared.
  virtual void text_cleared(const ScreenFrame& frame) = 0;
  // cleardevice with graphics open: the screen just before its planes are
  // cleared (after the wave bank is built, plane 0 holds the band picture
  // as position 0 shows it).
  virtual void planes_cleared(const ScreenFrame& frame) { (void)frame; }
  // The run ends; `frame` is the screen as it is (null for NO_GRAPHICS).
  // Once per run, before the front-end closes.
  virtual void run_ended(RunEnd how, const ScreenFrame* frame) = 0;
};

}  // namespace pc98
