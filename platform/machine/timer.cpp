// timer.cpp - the interval timer.
#include "platform/machine/timer.h"

namespace pc98 {

TimerHandler IntervalTimer::arm(int count, TimerHandler handler) {
  TimerHandler previous = armed_ ? handler_ : nullptr;
  armed_ = true;
  count_ = count < 1 ? 1 : count;
  handler_ = handler;
  return previous;
}

void IntervalTimer::cancel() {
  armed_ = false;
  handler_ = nullptr;
}

bool IntervalTimer::tick() {
  if (!armed_ || --count_ > 0) return false;
  armed_ = false;
  TimerHandler handler = handler_;
  handler_ = nullptr;
  if (handler) handler();  // may arm the next interval
  return true;
}

}  // namespace pc98
