// window_pacing.h - when the window shows its next frame: once a refresh of
// the display, the frame going with the look nearest to its time (half a
// tick early), a frame that comes late not pushing the ones after it.
//
// A screen that has not changed for half a second is still: the window then
// asks to be woken for no frame at all, and the owner runs the passes that
// came due every few ticks instead of at every frame, while input still
// wakes it at once. The first change after that shows at the look that
// finds it, at once: as soon as input brought it, at most a few ticks late
// when the program changed the screen on its own.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/pc98.h"
#include "platform/run/frontend.h"

namespace pc98 {

class FramePacer {
 public:
  void set_refresh(int hz) { frame_ = std::chrono::microseconds(1000000 / std::max(hz, 1)); }

  // A frame may be shown at `now`: a refresh after the last, or at once
  // while the screen is still.
  bool due(Clock::time_point now) const { return still_ || now >= next_ - kEarly; }

  // A frame was due at `now` and the screen was looked at: it had
  // `changed` since the frame shown last, or not. While it is not still,
  // looks that find nothing new take their frame all the same, so that the
  // owner wakes once a frame, not once a tick.
  void looked(Clock::time_point now, bool changed) {
    if (changed) {
      next_ = still_ ? now + frame_ : std::max(next_ + frame_, now);
      last_change_ = now;
      still_ = false;
      return;
    }
    if (!still_) next_ = std::max(next_ + frame_, now);
    still_ = now - last_change_ >= kStill;
  }

  // When the owner is to wake for the next frame: the distant future while
  // the screen is still.
  Clock::time_point next_frame() const { return still_ ? Clock::time_point::max() : next_ - kEarly; }

 private:
  static constexpr auto kEarly = std::chrono::milliseconds(TICK_MS) / 2;
  static constexpr auto kStill = std::chrono::milliseconds(500);

  Clock::duration frame_ = std::chrono::microseconds(1000000 / 60);
  Clock::time_point next_{};
  Clock::time_point last_change_{};
  bool still_ = false;
};

}  // namespace pc98
