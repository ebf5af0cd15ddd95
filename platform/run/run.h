// run.h - the owner of a run: the machine, the interval timer and its clock,
// the input the front-end hands back, the one wait point, the front-end, the
// screen observers and the one shared picture of the screen with its fonts.
// Start-up (or a test) builds one, sets its front-end and observers, and
// installs it as the run that pc98.h's services act on; nothing else reaches
// it but through a reference it was given.
//
// A run ends in one of three ways, each once: the program closes graphics
// (and returns from main or calls exit: at_exit), or halt (a signal, the
// tick limit, a close request, a script used up), or display_lost. Each
// stops the tick, tells the observers, closes the front-end, then says why
// on standard error and gives the status.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/timer.h"
#include "platform/render/font.h"
#include "platform/render/render.h"
#include "platform/run/frontend.h"

namespace pc98 {

// What a wait waits for.
enum class Until {
  CHANGE,      // the pass wait point: a tick, a key or a SHIFT change
  KEY,         // getch: a keystroke is waiting
  TIMER_IDLE,  // the stopping pc98timer call: the pending interval ran out
};

constexpr int64_t DEFAULT_MAX_TICKS = 360000;  // a headless run's limit: one hour

class Run final : public DisplayHost {
 public:
  // The machine as at power-on, no front-end, no observers, no limit,
  // nothing failed.
  Run();
  ~Run() override;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Machine machine;
  IntervalTimer timer;
  // Destroyed after the front-end and the observers, which draw with them.
  Fonts fonts;
  ScreenPicture picture{fonts};

  // Set up by start-up (or a test), before the program opens graphics.
  void set_frontend(std::unique_ptr<Frontend> f);
  void add_observer(std::unique_ptr<ScreenObserver> o);
  // End the run at this tick (status 3); 0: no limit.
  void set_max_ticks(int64_t n) { max_ticks_ = n; }

  // No key is waiting and none can come any more, nor any other input: a
  // program polling for a key would poll for ever.
  bool input_used_up() const { return frontend_ && !frontend_->input_may_come(); }

  // The current tick: 0 until the first wait point, then counted on the
  // front-end's clock (virtual or real).
  int64_t now() const;

  // The one wait point. In order, at every look: a pending signal ends the
  // run; the tick limit ends it with 3; the observers see every tick that
  // has passed; the front-end hands over its input (a close request ends
  // the run with 0) and presents the screen; then the clock moves
  // (virtual) or the front-end sleeps to the next tick's deadline (real),
  // until `until`.
  void wait(Until until);

  // A signal that came ends the run, in order, with its status.
  void take_signal();

  // Ends the run in order from anywhere on the main thread: the tick
  // stopped, the observers told, the front-end closed; then `message` (if
  // any) on standard error and exit with `status`. Once only.
  [[noreturn]] void halt(int status, const char* message);
  // The same when the connection to the display is gone (status 1).
  [[noreturn]] void display_lost(const char* message) override;

  // The screen as it is now, as observers and the front-end are handed it.
  ScreenFrame frame() { return ScreenFrame(machine.screen, picture, fonts, machine.keyboard.shift_read); }

  // Graphics opened and closed (initgraph, closegraph), and clrscr and
  // cleardevice while open.
  bool open_graphics(std::string* why);
  void close_graphics();
  void text_cleared();
  void planes_cleared();

  // The program's own end, after main returns or exit is called with
  // `status`: the same shut-down as halt, and status 4 instead of 0 if an
  // output failed.
  void at_exit(int status);

 private:
  void take(const Input& in);  // the input a pump took, into the machine
  void look();                 // the checks and the input of one look
  void step_virtual();         // one tick of the virtual clock
  void check_limit(int64_t t);
  void notify_ticks(int64_t upto);  // observers see the ticks before `upto`
  void shut_down(RunEnd how, bool lost);
  [[noreturn]] void end_run(int status, const char* message, bool lost);

  std::unique_ptr<Frontend> frontend_;
  std::vector<std::unique_ptr<ScreenObserver>> observers_;
  std::unique_ptr<RealClock> clock_;
  int64_t max_ticks_ = 0;
  int64_t virtual_now_ = 0;
  int64_t real_now_ = 0;    // real-clock ticks the interval timer has had
  int64_t observed_ = 0;    // ticks the observers have seen
  bool behind_ = false;     // the real clock has ticks due that have had no pass yet
  bool tick_seen_ = false;  // a look has taken input since the last tick came
  int passes_ = 0;          // passes of their own that input brought since the last tick
  bool started_ = false;    // the first wait point has passed
  bool ended_ = false;
  bool halting_ = false;
};

// Installs `run` as the one that pc98.h's services act on, and loads the
// program again (pc98_at_load): its tables and counters as at its start.
// A run uninstalls itself when it is destroyed.
void install(Run& run);
// The installed run: for pc98.h's services (services.cpp) and start-up.
Run& installed_run();

}  // namespace pc98
