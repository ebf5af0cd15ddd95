// timer.cpp - pc98timer, the interval timer and the real clock.
#include "platform/timer.h"

#include "platform/machine.h"

namespace pc98 {

IntervalTimer& interval_timer() {
  static IntervalTimer* timer = new IntervalTimer;  // outlives the exit handlers that stop it
  return *timer;
}

TimerHandler IntervalTimer::arm(int count, TimerHandler handler) {
  std::lock_guard lock(mutex_);
  // A disarmed timer gives null. A count below 1 becomes 1, so the request runs out at the next
  // tick.
  TimerHandler previous = armed_ ? handler_ : nullptr;
  armed_ = true;
  count_ = count < 1 ? 1 : count;
  handler_ = handler;
  return previous;
}

void IntervalTimer::cancel() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  handler_ = nullptr;
  idle_.notify_all();
}

bool IntervalTimer::tick() {
  std::lock_guard lock(mutex_);
  // After arm(3, h) two ticks bring the count to 2 and 1 and return false; the third brings it to
  // 0 and goes on.
  if (!armed_ || --count_ > 0) return false;
  // Disarmed before the handler runs, so that a request the handler arms stays in place; the
  // recursive mutex lets it call arm under this lock.
  armed_ = false;
  TimerHandler handler = handler_;
  handler_ = nullptr;
  if (handler) handler();  // may arm the next interval
  idle_.notify_all();
  return true;
}

bool IntervalTimer::pending() {
  std::lock_guard lock(mutex_);
  return armed_;
}

void IntervalTimer::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !armed_; });
}

RealClock::RealClock(std::function<void()> on_tick)
    : on_tick_(std::move(on_tick)), start_(clock::now()), thread_([this] { run(); }) {}

RealClock::~RealClock() { stop(); }

void RealClock::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RealClock::run() {
  for (int64_t k = 1;; ++k) {
    {
      std::unique_lock lock(mutex_);
      // A late tick finds its deadline past and runs at once, so missed ticks are made up one by
      // one.
      if (stop_cv_.wait_until(lock, deadline(k), [this] { return stopping_; })) return;
    }
    ticks_.store(k);
    interval_timer().tick();
    if (on_tick_) on_tick_();
  }
}

}  // namespace pc98

TimerHandler pc98timer(int count, TimerHandler handler) {
  auto& timer = pc98::interval_timer();
  if (handler) return timer.arm(count, handler);
  // The one-tick request displaces the pending handler before the wait, so the old handler cannot
  // run during it.
  TimerHandler previous = timer.arm(1, nullptr);
  pc98::frontend().wait_tick();
  return previous;
}

void pc98wait() {
  pc98::check_signals();
  pc98::frontend().wait_change();
}
