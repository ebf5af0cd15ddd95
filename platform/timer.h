// timer.h - the BIOS one-shot interval timer, and the real clock that drives
// it in 10 ms ticks on absolute deadlines.
//
// Threads: the timer's state is shared by the main thread (pc98timer) and
// whatever runs its ticks: the main thread itself on the virtual clock, the
// real clock's thread otherwise. A tick and the handler it runs hold the
// timer's lock throughout, as an interrupt would keep the main program out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/pc98.h"

namespace pc98 {

class IntervalTimer {
 public:
  // A new request in place of the pending one; gives the pending handler.
  TimerHandler arm(int count, TimerHandler handler);
  // Drops the pending request; no handler runs after it returns.
  void cancel();
  // One 10 ms tick: counts the request down and, when it runs out, runs its
  // handler. True when an interval ran out.
  bool tick();
  bool pending();
  // Blocks until no request is pending.
  void wait_idle();

 private:
  std::recursive_mutex mutex_;
  std::condition_variable_any idle_;
  bool armed_ = false;
  int count_ = 0;
  TimerHandler handler_ = nullptr;
};

IntervalTimer& interval_timer();

// Ticks every 10 ms from its start, on deadlines start + k * 10 ms, so that
// late wake-ups do not add up. Each tick runs the interval timer, then
// `on_tick`.
class RealClock {
 public:
  using clock = std::chrono::steady_clock;
  explicit RealClock(std::function<void()> on_tick);
  ~RealClock();
  void stop();
  int64_t ticks() const { return ticks_.load(); }
  clock::time_point deadline(int64_t tick) const { return start_ + tick * std::chrono::milliseconds(TICK_MS); }

 private:
  void run();
  std::function<void()> on_tick_;
  clock::time_point start_;
  std::atomic<int64_t> ticks_{0};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pc98
