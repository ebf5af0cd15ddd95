// timer.h - the BIOS one-shot interval timer, and the real clock that tells
// its 10 ms ticks on absolute deadlines.
//
// The machine's core runs the timer's ticks on the main thread, at its wait
// point: on the virtual clock one a step, on the real clock every tick that
// has come due since the last look. A tick thus comes between two steps of
// the program, as the PC-9801's interrupt did, never inside one; a pass that
// takes longer than a tick finds all the ticks that came meanwhile at its
// next wait.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/pc98.h"

namespace pc98 {

class IntervalTimer {
 public:
  // A new request in place of the pending one; gives the pending handler.
  TimerHandler arm(int count, TimerHandler handler);
  // Drops the pending request; no handler runs after it.
  void cancel();
  // One 10 ms tick: counts the request down and, when it runs out, runs its
  // handler. True when an interval ran out.
  bool tick();
  bool pending() const { return armed_; }

 private:
  bool armed_ = false;
  int count_ = 0;
  TimerHandler handler_ = nullptr;
};

// Tick k is due at start + k * 10 ms, so late looks do not add up. The
// time is the front-end's (Frontend::now).
class RealClock {
 public:
  using clock = std::chrono::steady_clock;
  explicit RealClock(clock::time_point start) : start_(start) {}
  // The ticks that have come due by `at`.
  int64_t due(clock::time_point at) const {
    return at < start_ ? 0 : int64_t((at - start_) / std::chrono::milliseconds(TICK_MS));
  }
  clock::time_point deadline(int64_t tick) const { return start_ + tick * std::chrono::milliseconds(TICK_MS); }

 private:
  clock::time_point start_;
};

}  // namespace pc98
