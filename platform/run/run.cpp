// run.cpp - the owner of a run: the wait point, the clock, the input, and
// the end of a run.
//
// Time 0 is the program's start. On the virtual clock, time stands still
// while the program computes and moves only at its waits: one step at each
// pass wait point, and as many as needed inside getch and the stopping
// pc98timer call. Each step from t to t + 1 shows the observers the screen
// of tick t, sets the clock to t + 1, takes in the input of t + 1 and then
// ticks the interval timer; input scripted between two ticks is taken
// before the step, a moment at a time. On the real clock, tick 0 begins at
// the first wait point (everything before it takes no time on the virtual
// clock either). The owner may sleep past ticks until the front-end's next
// frame; each look then moves one tick, showing the observers the screen of
// the tick that ended and ticking the interval timer, so that every tick
// has its pass; input is taken only once the ticks due have had theirs.
#include "platform/run/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process/process.h"

namespace pc98 {

namespace {

// The ticks a late owner replays, pass by pass; a longer stall (a machine
// that stopped the process) is passed over at once.
constexpr int64_t kCatchUpTicks = 8;

Run* the_run = nullptr;

// The program's resets, in the order given (pc98_at_load). Filled by static
// initialisers, so made on first use.
std::vector<void (*)()>& load_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

}  // namespace

ScreenPicture& ScreenFrame::picture() const {
  picture_.update(screen_);
  return picture_;
}

Run::Run() { forget_failures(); }

Run::~Run() {
  // The observers, then the front-end, before the picture and fonts they
  // draw with.
  observers_.clear();
  frontend_.reset();
  if (the_run == this) the_run = nullptr;
}

void install(Run& run) {
  the_run = &run;
  for (void (*reset)() : load_hooks()) reset();
}

Run& installed_run() {
  if (!the_run) end_at_once(1, "internal error: no run installed");
  return *the_run;
}

void Run::set_frontend(std::unique_ptr<Frontend> f) {
  frontend_ = std::move(f);
  clock_.reset();
  started_ = tick_seen_ = false;
  virtual_now_ = real_now_ = observed_ = 0;
  passes_ = 0;
  // Scripted input of time 0 is in effect before the program starts.
  if (frontend_ && !frontend_->real_time()) take(frontend_->pump({0, 0}));
}

void Run::add_observer(std::unique_ptr<ScreenObserver> o) { observers_.push_back(std::move(o)); }

int64_t Run::now() const { return clock_ ? real_now_ : virtual_now_; }

void Run::take_signal() {
  if (const int sig = signal_pending()) halt(signal_status(sig), signal_message(sig));
}

void Run::take(const Input& in) {
  if (in.close) halt(0, nullptr);
  for (const InputEvent& e : in.events) {
    if (e.kind == InputEvent::KEY)
      key_pressed(machine.keyboard, e.code);
    else
      set_shift(machine.keyboard, e.kind == InputEvent::SHIFT_DOWN);
  }
}

void Run::notify_ticks(int64_t upto) {
  if (!machine.graph_open) {
    observed_ = upto;
    return;
  }
  for (; observed_ < upto; ++observed_) {
    const ScreenFrame f = frame();
    for (auto& o : observers_) o->tick(observed_, f);
  }
}

void Run::check_limit(int64_t t) {
  if (max_ticks_ <= 0 || t < max_ticks_) return;
  char msg[96];
  snprintf(msg, sizeof msg, "stopped at the tick limit (%lld ticks; see --max-ticks)", (long long)max_ticks_);
  halt(3, msg);
}

void Run::look() {
  take_signal();
  behind_ = false;
  Frontend& fe = *frontend_;
  if (!clock_) return;
  int64_t due = clock_->due(fe.now());
  if (max_ticks_ > 0) due = std::min(due, max_ticks_);
  // Ticks come one a look while the owner is behind (it slept until the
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
  if (machine.graph_open) fe.present(frame());
}

void Run::step_virtual() {
  take_signal();
  notify_ticks(virtual_now_ + 1);
  ++virtual_now_;
  check_limit(virtual_now_);
  take(frontend_->pump({virtual_now_, 0}));
  timer.tick();
}

void Run::wait(Until until) {
  if (!frontend_) return;  // no display was ever set up: nothing to wait on
  Frontend& fe = *frontend_;
  if (!started_) {
    started_ = true;
    // What the program did before its first wait was tick 0's pass.
    tick_seen_ = true;
    if (fe.real_time()) clock_ = std::make_unique<RealClock>(fe.now());
  }
  const Keyboard& keys = machine.keyboard;
  const int64_t tick0 = now();
  const size_t keys0 = keys_waiting(keys);
  const bool shift0 = shift_down(keys);
  auto satisfied = [&] {
    switch (until) {
      case Until::CHANGE:
        return now() != tick0 || keys_waiting(keys) != keys0 || shift_down(keys) != shift0;
      case Until::KEY:
        return keys_waiting(keys) > 0;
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
    // ticks until then run when it is due, input wakes the owner earlier.
    // However slow the front-end's frames, never so long that ticks would
    // be passed over.
    if (!behind_)
      fe.sleep_until(std::max(clock_->deadline(now() + 1),
                              std::min(fe.next_frame(), clock_->deadline(now() + kCatchUpTicks / 2))));
  }
}

bool Run::open_graphics(std::string* why) {
  if (frontend_) return frontend_->open(*this, why);
  *why = "no front-end";
  return false;
}

void Run::text_cleared() {
  if (!machine.graph_open) return;
  const ScreenFrame f = frame();
  for (auto& o : observers_) o->text_cleared(f);
}

void Run::planes_cleared() {
  if (!machine.graph_open) return;
  const ScreenFrame f = frame();
  for (auto& o : observers_) o->planes_cleared(f);
}

void Run::close_graphics() {
  if (!machine.graph_open) return;
  shut_down(RunEnd::CLOSED, false);
}

void Run::shut_down(RunEnd how, bool lost) {
  timer.cancel();
  if (ended_) return;
  ended_ = true;
  if (!machine.graph_open) how = RunEnd::NO_GRAPHICS;
  const ScreenFrame f = frame();
  for (auto& o : observers_) o->run_ended(how, how == RunEnd::NO_GRAPHICS ? nullptr : &f);
  if (machine.graph_open) {
    machine.graph_open = false;
    // A display that does not answer (a stopped X server) must not hold the
    // end: past the grace time the process ends at once.
    start_grace();
    frontend_->close(lost);
    stop_grace();
  }
  if (fflush(stdout) != 0) note_stdout_failure(errno);
}

void Run::halt(int status, const char* message) { end_run(status, message, false); }

void Run::display_lost(const char* message) { end_run(1, message, true); }

void Run::end_run(int status, const char* message, bool lost) {
  if (halting_) _Exit(status);
  halting_ = true;
  stop_grace();  // the signal, if any, is taken: the end in order begins
  shut_down(RunEnd::HALTED, lost);
  if (message) fprintf(stderr, "quelvorn: %s\n", message);
  // A signal that came while the run ended: the end went on, with its status.
  if (const int sig = signal_pending(); sig && status != signal_status(sig)) {
    fprintf(stderr, "quelvorn: %s\n", signal_message(sig));
    status = signal_status(sig);
  }
  const int written = finish_stdout();
  if (status == 0 && output_failed()) status = 4;
  if (status == 0) status = written;
  exit(status);
}

void Run::at_exit(int status) {
  if (halting_) return;
  shut_down(RunEnd::HALTED, false);
  if (const int sig = signal_pending()) {  // it came while the run ended
    finish_stdout();
    fprintf(stderr, "quelvorn: %s\n", signal_message(sig));
    fflush(stderr);
    _exit(signal_status(sig));
  }
  // The program's own end with status 0 and an output that could not be
  // written: status 4.
  const int written = finish_stdout();
  if (status == 0 && (output_failed() || written)) {
    fflush(stderr);
    _exit(4);
  }
}

}  // namespace pc98

int pc98_at_load(void (*reset)()) {
  pc98::load_hooks().push_back(reset);
  return int(pc98::load_hooks().size());
}
