// frames.h - what a recording is made of, whatever its file format: frames
// of colour codes with their colour tables and lengths, the writers that
// turn them into a file's bytes through a sink, and the times at which
// frames start. Nothing here knows the machine's screen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc98 {

constexpr int FRAME_W = 640, FRAME_H = 400;
// A colour table holds at most 255 colours: GIF keeps one code of its 256
// to mark "unchanged".
constexpr int FRAME_MAX_COLORS = 255;
// A frame starts at most every 2 ticks: browsers and most players show a
// frame shorter than 2/100 s for 1/10 s. The original screen showed the
// video memory at each refresh of its monitor (56 Hz), never every tick.
constexpr int64_t FRAME_TICKS = 2;
constexpr int64_t FRAME_TICK_MS = 10;  // a tick, as a frame's length counts it

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

using Picture = std::vector<uint8_t>;  // FRAME_W * FRAME_H codes, row by row
using Palette = std::vector<Rgb>;      // the colour of each code

struct Frame {
  std::shared_ptr<const Picture> picture;
  std::shared_ptr<const Palette> palette;  // shared by frames until a colour is added
  int64_t ticks = 0;                       // how long it shows, at least 1
};

// Where a writer's bytes go: appended in order, and a few of them written
// again at an offset already written (a header whose sizes are known only
// at the end). Each false when the bytes could not all be written.
struct ByteSink {
  std::function<bool(const uint8_t* bytes, size_t n)> write;
  std::function<bool(uint64_t offset, const uint8_t* bytes, size_t n)> rewrite;
};

// An animation file: frames in, in order, from one thread; bytes out to the
// sink as the frames are compressed, so that what it holds stays bounded
// (at most `in_flight` frames at once) however long the recording.
class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Starts the file. False when no encoder can be had.
  virtual bool open(ByteSink sink) = 0;
  virtual void put(Frame frame) = 0;
  // Writes what is queued and the end of the file; false when any write failed.
  virtual bool finish() = 0;
  // The most frames it ever held at once, waiting or being compressed.
  virtual size_t peak_frames_held() const = 0;
};

std::unique_ptr<AnimationWriter> make_gif_writer();
std::unique_ptr<AnimationWriter> make_webp_writer();

// When the frames of a recording start and how long each lasts, from the
// ticks alone: the recording looks at the screen at every FRAME_TICKS-th
// tick from the first it sees, and a look that finds the screen unlike the
// frame held ends that frame and starts one of the screen.
class FrameTimes {
 public:
  // Tick t, each tick once and in order: true when the screen is to be
  // looked at.
  bool look(int64_t t) {
    if (!seen_) first_ = t, seen_ = true;
    return (t - first_) % FRAME_TICKS == 0;
  }
  // The screen looked at differs from the frame held, or none is held: a
  // frame of it starts. The length of the frame that ends, or 0 for none.
  int64_t start() {
    const int64_t ended = held_;
    held_ = 0;
    started_ = true;
    return ended;
  }
  // The tick looked at (or not) has passed: the frame held shows for it.
  void passed() { held_ += started_; }
  bool started() const { return started_; }

  // The run ended with a screen that `differs` from the frame held, or not.
  // A last screen that comes within a frame's time takes the rest of it; the
  // frame before keeps at least its own, or gives way when it has had no
  // more than that. The last frame lasts at least FRAME_TICKS.
  struct Ending {
    int64_t held = 0;  // the held frame's length, or 0: it is not written
    bool last_is_new;  // the last frame shows the final screen, not the held one
    int64_t last = 0;  // the last frame's length
  };
  Ending end(bool differs) {
    Ending e{0, differs, 0};
    if (differs && held_ > FRAME_TICKS) {
      e.held = held_ - 1;
      held_ = 1;
    }
    e.last = std::max(held_, FRAME_TICKS);
    return e;
  }

 private:
  bool seen_ = false, started_ = false;
  int64_t first_ = 0;
  int64_t held_ = 0;  // ticks the frame held has shown
};

}  // namespace pc98
