// core.cpp - the machine's core: the wait point, the clock, the end of a run
// and the signals that end one.
//
// A signal after graphics open is taken at the next wait point and ends the
// run in order. One that the main thread does not take within 2 s (it is
// held by a display that does not answer), a second signal, and an end in
// order that waits more than 2 s on the display end the process at once:
// the temporary files of outputs not yet whole removed, the terminal as it
// was. Outputs already whole stay.
//
// Time 0 is the program's start. On the virtual clock, time stands still
// while the program computes and moves only at its waits: one step at each
// pass wait point, and as many as needed inside getch and the stopping
// pc98timer call. Each step from t to t + 1 shows the observers the screen
// of tick t, sets the clock to t + 1, takes in the input of t + 1 and then
// ticks the interval timer. On the real clock, tick 0 begins at the first
// wait point (everything before it takes no time on the virtual clock
// either). The core may sleep past ticks until the front-end's next frame;
// each look then moves one tick, showing the observers the screen of the
// tick that ended and ticking the interval timer, so that every tick has its
// pass; input is taken only once the ticks due have had theirs.
#include "platform/core/core.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/machine/keyboard.h"

namespace pc98 {

namespace {

Core the_core;

// The ticks a late core replays, pass by pass; a longer stall (a machine
// that stopped the process) is passed over at once.
constexpr int64_t kCatchUpTicks = 8;

// How long the end may wait on a display that does not answer, and a
// signal on a main thread that does not come to a wait point.
constexpr unsigned kDisplayGraceSeconds = 2;

// Signals, at once or taken at the next wait point.
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t early_phase = 1;

// The temporary files of outputs not yet whole, for an end at once. Written
// with signals held; the handlers only read.
constexpr int kTempSlots = 16;
char temp_files[kTempSlots][PATH_MAX + 1];
volatile sig_atomic_t temp_used[kTempSlots];

// The terminal's modes while a key is read from it raw, to put back.
termios saved_terminal;
volatile sig_atomic_t terminal_saved = 0;

const char* signal_message(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupted";
    case SIGHUP:
      return "hung up";
    case SIGQUIT:
      return "quit";
    default:
      return "terminated";
  }
}

void say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

}  // namespace

void end_at_once(int status, const char* why) {
  for (int i = 0; i < kTempSlots; ++i)
    if (temp_used[i]) unlink(temp_files[i]);
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  say("quelvorn: ");
  say(why);
  say("\n");
  _exit(status);
}

namespace {

pthread_t main_thread;

void on_signal(int sig) {
  // The main thread takes it, to be woken from a wait (the workers block
  // signals, but a runtime that watches them may let one through).
  if (!pthread_equal(pthread_self(), main_thread)) {
    pthread_kill(main_thread, sig);
    return;
  }
  // Before graphics open there is nothing to end in order; a second signal
  // means the first was not enough.
  if (early_phase || pending_signal) end_at_once(128 + sig, signal_message(sig));
  pending_signal = sig;
  alarm(kDisplayGraceSeconds);  // the main thread takes it at its next wait point, or else
}

// The grace time is over: a signal not taken, or a display that holds the
// end (then the status of a lost display).
void on_alarm(int) {
  const int sig = pending_signal;
  if (sig) end_at_once(128 + sig, signal_message(sig));
  end_at_once(1, "the display does not answer; ended without closing it");
}

}  // namespace

Core& core() { return the_core; }
Machine& machine() { return the_core.machine; }

Core::~Core() = default;

void Core::set_frontend(std::unique_ptr<Frontend> f) {
  frontend_ = std::move(f);
  clock_.reset();
  started_ = tick_seen_ = false;
  virtual_now_ = real_now_ = observed_ = 0;
  passes_ = 0;
  // Scripted input of time 0 is in effect before the program starts.
  if (frontend_ && !frontend_->real_time()) take(frontend_->pump({0, 0}));
}

void Core::add_observer(std::unique_ptr<ScreenObserver> o) { observers_.push_back(std::move(o)); }

void Core::reset() {
  observers_.clear();
  frontend_.reset();
  kept_.clear();
  machine = Machine{};
  timer = IntervalTimer{};
  clock_.reset();
  max_ticks_ = 0;
  virtual_now_ = real_now_ = observed_ = 0;
  passes_ = 0;
  behind_ = started_ = ended_ = halting_ = tick_seen_ = false;
  outputs_failed = false;
  stdout_error = 0;
}

int64_t Core::now() const { return clock_ ? real_now_ : virtual_now_; }

void Core::notify_ticks(int64_t upto) {
  if (!machine.graph_open) {
    observed_ = upto;
    return;
  }
  for (; observed_ < upto; ++observed_)
    for (auto& o : observers_) o->tick(observed_, machine.screen);
}

void Core::check_limit(int64_t t) {
  if (max_ticks_ <= 0 || t < max_ticks_) return;
  char msg[96];
  snprintf(msg, sizeof msg, "stopped at the tick limit (%lld ticks; see --max-ticks)", (long long)max_ticks_);
  halt(3, msg);
}

void Core::take(const Input& in) {
  if (in.close) halt(0, nullptr);
  for (const InputEvent& e : in.events) {
    if (e.kind == InputEvent::KEY)
      key_pressed(e.code);
    else
      set_shift(e.kind == InputEvent::SHIFT_DOWN);
  }
}

void Core::look() {
  check_signals();
  behind_ = false;
  Frontend& fe = *frontend_;
  if (!clock_) return;
  int64_t due = clock_->due(fe.now());
  if (max_ticks_ > 0) due = std::min(due, max_ticks_);
  // Ticks come one a look while the core is behind (it slept until the
  // front-end's next frame, or the machine was busy), so that each tick
  // has its pass, with the input that came before the tick; a stall longer
  // than kCatchUpTicks is passed over at once.
  if (due - real_now_ > kCatchUpTicks) {
    notify_ticks(due - 1);
    check_limit(due - 1);
    for (; real_now_ < due - 1; ++real_now_) timer.tick();
  }
  if (real_now_ < due) {
    notify_ticks(real_now_ + 1);
    check_limit(real_now_ + 1);
    ++real_now_;
    timer.tick();
    passes_ = 0;
    tick_seen_ = false;
  }
  behind_ = real_now_ < due;
  if (behind_) return;
  // Input in the look that brought a tick is seen by that tick's pass; later
  // input, by a pass of its own.
  const Moment at{real_now_, tick_seen_ ? passes_ + 1 : 0};
  tick_seen_ = true;
  const Input in = fe.pump(at);
  if (at.pass > 0 && !in.events.empty()) passes_ = at.pass;
  take(in);
  if (machine.graph_open) fe.present(machine.screen);
}

void Core::step_virtual() {
  check_signals();
  notify_ticks(virtual_now_ + 1);
  ++virtual_now_;
  check_limit(virtual_now_);
  take(frontend_->pump({virtual_now_, 0}));
  timer.tick();
}

void Core::wait(Until until) {
  if (!frontend_) return;  // no display was ever set up: nothing to wait on
  Frontend& fe = *frontend_;
  if (!started_) {
    started_ = true;
    // What the program did before its first wait was tick 0's pass.
    tick_seen_ = true;
    if (fe.real_time()) clock_ = std::make_unique<RealClock>(fe.now());
  }
  const int64_t tick0 = now();
  const size_t keys0 = keys_waiting();
  const bool shift0 = shift_down();
  auto satisfied = [&] {
    switch (until) {
      case Until::CHANGE:
        return now() != tick0 || keys_waiting() != keys0 || shift_down() != shift0;
      case Until::KEY:
        return keys_waiting() > 0;
      case Until::TIMER_IDLE:
        return !timer.pending();
    }
    return true;
  };
  // The front-end hears of a wait for a key, and of its end however it ends.
  struct KeyWait {
    Frontend* fe;
    explicit KeyWait(Frontend* f) : fe(f) {
      if (fe) fe->key_wait(true);
    }
    ~KeyWait() {
      if (fe) fe->key_wait(false);
    }
  } key_wait(until == Until::KEY && !satisfied() ? &fe : nullptr);
  if (!fe.real_time()) {
    if (until != Until::CHANGE && satisfied()) return;
    for (;;) {
      // Input scripted between this tick's pass and the next tick's, one
      // moment at a time, each with a pass of its own where it changed
      // what a pass sees.
      for (int pass; (pass = fe.next_pass(virtual_now_)) > 0;) {
        take(fe.pump({virtual_now_, pass}));
        if (satisfied()) return;
      }
      if (until == Until::KEY && !fe.keys_may_come())
        halt(3, "getch waits for a key, and the input script has none left");
      step_virtual();
      if (until == Until::CHANGE || satisfied()) return;
    }
  }
  for (;;) {
    look();
    if (satisfied()) return;
    // Nothing is seen between the front-end's frames: the passes of the
    // ticks until then run when it is due, input wakes the core earlier.
    // However slow the front-end's frames, never so long that ticks would
    // be passed over.
    if (!behind_)
      fe.sleep_until(std::max(clock_->deadline(now() + 1),
                              std::min(fe.next_frame(), clock_->deadline(now() + kCatchUpTicks / 2))));
  }
}

bool Core::open_graphics(std::string* why) {
  if (frontend_) return frontend_->open(why);
  *why = "no front-end";
  return false;
}

void Core::text_cleared() {
  if (!machine.graph_open) return;
  for (auto& o : observers_) o->text_cleared(machine.screen);
}

void Core::planes_cleared() {
  if (!machine.graph_open) return;
  for (auto& o : observers_) o->planes_cleared(machine.screen);
}

void Core::close_graphics() {
  if (!machine.graph_open) return;
  shut_down(RunEnd::CLOSED, false);
}

void Core::shut_down(RunEnd how, bool lost) {
  timer.cancel();
  if (ended_) return;
  ended_ = true;
  if (!machine.graph_open) how = RunEnd::NO_GRAPHICS;
  for (auto& o : observers_) o->run_ended(how, how == RunEnd::NO_GRAPHICS ? nullptr : &machine.screen);
  if (machine.graph_open) {
    machine.graph_open = false;
    // A display that does not answer (a stopped X server) must not hold the
    // end: past the grace time the process ends at once.
    alarm(kDisplayGraceSeconds);
    frontend_->close(lost);
    alarm(0);
  }
  if (fflush(stdout) != 0) note_stdout_failure(errno);
}

void Core::halt(int status, const char* message) { end_run(status, message, false); }

void Core::display_lost(const char* message) { end_run(1, message, true); }

void Core::end_run(int status, const char* message, bool lost) {
  if (halting_) _Exit(status);
  halting_ = true;
  alarm(0);  // the signal, if any, is taken: the end in order begins
  shut_down(RunEnd::HALTED, lost);
  if (message) fprintf(stderr, "quelvorn: %s\n", message);
  const int written = finish_stdout();
  if (status == 0 && output_failed()) status = 4;
  if (status == 0) status = written;
  exit(status);
}

void Core::at_exit(int status) {
  if (halting_) return;
  shut_down(RunEnd::HALTED, false);
  // The program's own end with status 0 and an output that could not be
  // written: status 4.
  const int written = finish_stdout();
  if (status == 0 && (output_failed() || written)) {
    fflush(stderr);
    _exit(4);
  }
}

void install_signal_handlers() {
  main_thread = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns to look at the signal
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  // A mask that blocks them, left by whatever started the process, would
  // make them wait for ever.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM}) sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // A reader of standard output that went away: the output is dropped, the
  // run and its files go on.
  signal(SIGPIPE, SIG_IGN);
}

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &was_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }

void track_temp_file(const char* path) {
  for (int i = 0; i < kTempSlots; ++i)
    if (!temp_used[i]) {
      snprintf(temp_files[i], sizeof temp_files[i], "%s", path);
      temp_used[i] = 1;
      return;
    }
}

void untrack_temp_file(const char* path) {
  for (int i = 0; i < kTempSlots; ++i)
    if (temp_used[i] && strcmp(temp_files[i], path) == 0) temp_used[i] = 0;
}

void restore_terminal_at_end(const termios* modes) {
  if (modes) saved_terminal = *modes;
  terminal_saved = modes != nullptr;
}

void note_output_failure() { core().outputs_failed = true; }
bool output_failed() { return core().outputs_failed; }

void note_stdout_failure(int err) {
  int& failed = core().stdout_error;
  if (err != EPIPE && !failed) failed = err ? err : EIO;
}

int finish_stdout() {
  if (fflush(stdout) != 0) note_stdout_failure(errno);
  int& failed = core().stdout_error;
  if (!failed) return 0;
  fprintf(stderr, "quelvorn: write error on standard output: %s\n", strerror(failed));
  failed = 0;  // said once
  return 4;
}

void leave_early_phase() { early_phase = 0; }

void check_signals() {
  const int sig = pending_signal;
  if (sig == 0) return;
  core().halt(128 + sig, signal_message(sig));
}

}  // namespace pc98
