// frontend.h - what sits behind the PC-9801: the contract between the
// machine's core and a front-end (headless, a window, a web page), and the
// observers that watch the screen (captures, the recording).
//
// The core owns the machine, its clock, its input queue and the one wait
// point. A front-end only opens and closes the display, hands back the input
// it took, sleeps until a deadline or an input, and presents the screen.
// Data flows one way: program -> machine -> observers and front-end; neither
// calls back into the program, and nothing but the core writes the machine.
//
// Threads: every call below comes from the program's main thread.
//
// Order of the front-end calls in a run:
//   1. open()                   once, when the program opens graphics;
//                               nothing else comes if it fails.
//   2. pump(), present(), next_frame(), sleep_until()
//                               any number, at the core's wait points, in
//                               this order within one wait: pump, present,
//                               then (real clock only) next_frame and
//                               sleep_until; while the core catches up on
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

class Frontend {
 public:
  virtual ~Frontend() = default;

  // True: ticks follow the real clock, 10 ms each, and the core calls
  // sleep_until between looks. False: a virtual clock, which moves one tick
  // at each step of a wait and never sleeps.
  virtual bool real_time() const = 0;

  // Opens the display. False, with a reason for the user, when none can be
  // had; the program then reports a graphics error.
  virtual bool open(std::string* why) = 0;

  // The input that has arrived, without waiting; the core applies it. `at`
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
  // whichever comes first. It may return early; the core looks again.
  virtual void sleep_until(Clock::time_point deadline) = 0;

  // Real clock only: the time now, by which the ticks come due; the
  // deadlines of sleep_until and next_frame are on it. The default, the
  // system's steady clock.
  virtual Clock::time_point now() const { return Clock::now(); }

  // Real clock only: when present() next shows a frame. Nothing of the
  // passes between two frames can be seen, so the core may sleep until then
  // and run the passes of the ticks that came due one after another, each
  // with the input that came before its tick (input wakes it early, so no
  // input waits). The default, the distant past: sleep tick by tick.
  virtual Clock::time_point next_frame() const { return {}; }

  // The screen as it is now. The front-end decides whether a frame is due
  // (it paces itself to its display) and shows only what changed; it must
  // never wait for the display here (no vsync wait).
  virtual void present(const Screen& screen) = 0;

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

// Watches the screen. All calls come from the main thread; `screen` is
// valid only during the call.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // The screen of tick `t` (as the pass of tick t left it), for every tick
  // in order from the first wait point after graphics opened.
  virtual void tick(int64_t t, const Screen& screen) = 0;
  // clrscr with graphics open: the screen just before its text is cleared.
  virtual void text_cleared(const Screen& screen) = 0;
  // cleardevice with graphics open: the screen just before its planes are
  // cleared (after the wave bank is built, plane 0 holds the band picture
  // as position 0 shows it).
  virtual void planes_cleared(const Screen& screen) { (void)screen; }
  // The run ends; `screen` is the screen as it is (null for NO_GRAPHICS).
  // Once per run, before the front-end closes.
  virtual void run_ended(RunEnd how, const Screen* screen) = 0;
};

}  // namespace pc98
