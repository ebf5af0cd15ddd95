// core.cpp - the machine's core: the wait point, the clock, the end of a run
// and the signals that end one.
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

#include <unistd.h>

#include <algorithm>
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

volatile sig_atomic_t pending_signal = 0;
bool outputs_failed = false;
volatile sig_atomic_t early_phase = 1;
char early_temp[4096];

const char* signal_message(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupted";
    case SIGHUP:
      return "hung up";
    default:
      return "terminated";
  }
}

void on_signal(int sig) {
  if (early_phase) {
    if (early_temp[0]) unlink(early_temp);
    for (const char* part : {"quelvorn: ", signal_message(sig), "\n"}) {
      ssize_t ignored = write(STDERR_FILENO, part, strlen(part));
      (void)ignored;
    }
    _exit(128 + sig);
  }
  pending_signal = sig;
}

}  // namespace

Core& core() { return the_core; }
Machine& machine() { return the_core.machine; }

Core::~Core() = default;

void Core::set_frontend(std::unique_ptr<Frontend> f) {
  frontend_ = std::move(f);
  clock_.reset();
  started_ = false;
  virtual_now_ = real_now_ = observed_ = 0;
}

void Core::add_observer(std::unique_ptr<ScreenObserver> o) { observers_.push_back(std::move(o)); }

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

void Core::look() {
  check_signals();
  Frontend& fe = *frontend_;
  if (fe.close_requested()) halt(0, nullptr);
  behind_ = false;
  if (!fe.real_time() || !clock_) return;
  int64_t due = clock_->due();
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
  }
  behind_ = real_now_ < due;
  if (behind_) return;
  fe.pump(real_now_);
  if (machine.graph_open) fe.present(machine.screen);
}

void Core::step_virtual() {
  check_signals();
  notify_ticks(virtual_now_ + 1);
  ++virtual_now_;
  check_limit(virtual_now_);
  frontend_->pump(virtual_now_);
  timer.tick();
}

void Core::wait(Until until) {
  if (!frontend_) return;  // no display was ever set up: nothing to wait on
  Frontend& fe = *frontend_;
  if (!started_) {
    started_ = true;
    if (fe.real_time()) clock_ = std::make_unique<RealClock>();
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
  if (!fe.real_time()) {
    if (until != Until::CHANGE && satisfied()) return;
    for (;;) {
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

void Core::close_graphics() {
  if (!machine.graph_open) return;
  shut_down(RunEnd::CLOSED, false);
  machine.graph_closed = true;
}

void Core::shut_down(RunEnd how, bool lost) {
  timer.cancel();
  if (ended_) return;
  ended_ = true;
  if (!machine.graph_open) how = RunEnd::NO_GRAPHICS;
  for (auto& o : observers_) o->run_ended(how, how == RunEnd::NO_GRAPHICS ? nullptr : &machine.screen);
  if (machine.graph_open) {
    machine.graph_open = false;
    frontend_->close(lost);
  }
  fflush(stdout);
}

void Core::halt(int status, const char* message) { end_run(status, message, false); }

void Core::display_lost(const char* message) { end_run(1, message, true); }

void Core::end_run(int status, const char* message, bool lost) {
  if (halting_) _Exit(status);
  halting_ = true;
  shut_down(RunEnd::HALTED, lost);
  if (message) fprintf(stderr, "quelvorn: %s\n", message);
  if (status == 0 && output_failed()) status = 4;
  exit(status);
}

void Core::at_exit() {
  if (halting_) return;
  const bool closed = machine.graph_closed;
  shut_down(RunEnd::HALTED, false);
  // The program's own end (closegraph, then exit 0) with an output that
  // could not be written: status 4.
  if (closed && output_failed()) {
    fflush(stderr);
    _exit(4);
  }
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns to look at the signal
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A reader of standard output that went away: the output is dropped, the
  // run and its files go on.
  signal(SIGPIPE, SIG_IGN);
}

void note_output_failure() { outputs_failed = true; }
bool output_failed() { return outputs_failed; }

void set_early_temp_file(const char* path) { snprintf(early_temp, sizeof early_temp, "%s", path); }

void leave_early_phase() { early_phase = 0; }

void check_signals() {
  const int sig = pending_signal;
  if (sig == 0) return;
  core().halt(128 + sig, signal_message(sig));
}

}  // namespace pc98
