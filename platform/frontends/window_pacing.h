// window_pacing.h - when the window shows its next frame: once a refresh of
// the display, the frame going with the look nearest to its time (half a
// tick early), a frame that comes late not pushing the ones after it.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/pc98.h"
#include "platform/run/frontend.h"

namespace pc98 {

class FramePacer {
 public:
  void set_refresh(int hz) { frame_ = std::chrono::microseconds(1000000 / std::max(hz, 1)); }

  // A frame may be shown at `now`: a refresh after the last.
  bool due(Clock::time_point now) const { return now >= next_ - kEarly; }

  // A frame was due at `now` and the screen was looked at: it had
  // `changed` since the frame shown last, or not. Looks that find nothing
  // new take their frame all the same, so that the core wakes once a frame,
  // not once a tick.
  void looked(Clock::time_point now, bool changed) {
    (void)changed;
    next_ = std::max(next_ + frame_, now);
  }

  // When the core is to wake for the next frame.
  Clock::time_point next_frame() const { return next_ - kEarly; }

 private:
  static constexpr auto kEarly = std::chrono::milliseconds(TICK_MS) / 2;

  Clock::duration frame_ = std::chrono::microseconds(1000000 / 60);
  Clock::time_point next_{};
};

}  // namespace pc98
