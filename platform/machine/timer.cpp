// timer.cpp - pc98timer and the interval timer.
#include "platform/machine/timer.h"

#include "platform/core/core.h"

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

TimerHandler pc98timer(int count, TimerHandler handler) {
  auto& timer = pc98::core().timer;
  if (handler) return timer.arm(count, handler);
  TimerHandler previous = timer.arm(1, nullptr);
  if (pc98::machine().graph_open)
    pc98::core().wait(pc98::Until::TIMER_IDLE);
  else
    timer.cancel();  // no clock runs without graphics
  return previous;
}

void pc98wait() { pc98::core().wait(pc98::Until::CHANGE); }
