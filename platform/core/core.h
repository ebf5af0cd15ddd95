// core.h - the machine's core: the one object that owns the machine, the
// interval timer and its clock, the front-end, the screen observers and
// whatever else start-up hands it, created at program start and destroyed
// at exit in the reverse of the order given here. It has the one wait point
// of the run and the one way a run ends.
//
// Threads: the main thread only.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/core/frontend.h"
#include "platform/machine/machine.h"
#include "platform/machine/timer.h"

namespace pc98 {

// What a wait waits for.
enum class Until {
  CHANGE,      // the pass wait point: a tick, a key or a SHIFT change
  KEY,         // getch: a keystroke is waiting
  TIMER_IDLE,  // the stopping pc98timer call: the pending interval ran out
};

constexpr int64_t DEFAULT_MAX_TICKS = 360000;  // a headless run's limit: one hour

class Core {
 public:
  Core() = default;
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Machine machine;
  IntervalTimer timer;

  // Set up by start-up (or a test), before the program opens graphics.
  void set_frontend(std::unique_ptr<Frontend> f);
  void add_observer(std::unique_ptr<ScreenObserver> o);
  // Anything else that must live as long as the run (a shared picture);
  // destroyed after the observers and the front-end.
  void keep(std::shared_ptr<void> resource) { kept_.push_back(std::move(resource)); }
  // The one T of this core (the text screen's fonts), made on first use and
  // destroyed with the core, after the observers and the front-end.
  template <class T>
  T& resource() {
    std::shared_ptr<void>& r = resources_[std::type_index(typeid(T))];
    if (!r) r = std::make_shared<T>();
    return *static_cast<T*>(r.get());
  }

  // A new run in this process (the tests do several): the machine as at
  // power-on, no front-end, no observers, no limit, nothing failed. The
  // resources stay.
  void reset();

  // An output could not be written in full or was never made; standard
  // output failed with `err` (0: not). Status 4 at the end unless it has
  // another failure status.
  bool outputs_failed = false;
  int stdout_error = 0;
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
  // the run with 0) and presents the screen; then the clock moves (virtual) or the
  // front-end sleeps to the next tick's deadline (real), until `until`.
  void wait(Until until);

  // Ends the run in order from anywhere on the main thread: the tick
  // stopped, the observers told, the front-end closed; then `message` (if
  // any) on standard error and exit with `status`. Once only.
  [[noreturn]] void halt(int status, const char* message);
  // The same when the connection to the display is gone.
  [[noreturn]] void display_lost(const char* message);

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
  void look();                 // the checks and the input of one look
  void take(const Input& in);  // the input a pump took, into the machine
  void step_virtual();         // one tick of the virtual clock
  void check_limit(int64_t t);
  void notify_ticks(int64_t upto);  // observers see the ticks before `upto`
  void shut_down(RunEnd how, bool lost);
  [[noreturn]] void end_run(int status, const char* message, bool lost);

  // Destroyed in the reverse order: the resources that observers and the
  // front-end use last.
  std::map<std::type_index, std::shared_ptr<void>> resources_;
  std::vector<std::shared_ptr<void>> kept_;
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

Core& core();

// Signals that end a run: SIGINT, SIGTERM, SIGHUP, SIGQUIT (SIGPIPE
// ignored). Installed by start-up. Until graphics open a signal ends the
// process at once; afterwards it is taken at the next wait point (see
// core.cpp for the limits on that).
void install_signal_handlers();
void leave_early_phase();
void check_signals();

// Holds the signals that end a run for as long as it lives: a file made and
// its name told to track_temp_file in one step.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t was_;
};

// The temporary files of outputs not yet whole: removed should the process
// end at once. Called with signals held.
void track_temp_file(const char* path);
void untrack_temp_file(const char* path);

// Ends the process at once, as a second signal does: the temporary files
// removed, the terminal as it was, `why` on standard error, `status`.
// Safe in a signal handler, and where the run's state cannot be trusted
// (an exception nothing caught, memory gone).
[[noreturn]] void end_at_once(int status, const char* why);

// The terminal's modes to put back should the process end at once while a
// key is read from it raw; null once they are back.
void restore_terminal_at_end(const termios* modes);

// Marks that an output (a capture, the recording) could not be written in
// full or was never made: the run then ends with status 4 unless it has
// another failure status.
void note_output_failure();
bool output_failed();

// A write of the program's standard output failed with `err`. A reader that
// went away (EPIPE) is not a failure: what it would have read is dropped,
// and the run and its files go on.
void note_stdout_failure(int err);
// Flushes standard output; 0 when all of it was written, or else 4, with
// the reason on standard error.
int finish_stdout();

}  // namespace pc98
