// gif.h - an animated GIF writer: frames of colour codes in, the bytes of
// the file out to a sink. It knows nothing of the machine's screen.
//
// Each frame is a full 640x400 picture of codes into its colour table and
// how long it shows, in hundredths of a second (longer than GIF's 65535 go
// on with empty frames). The writer keeps only what changed against the
// frame before, with unchanged pixels transparent. Frames are compressed on
// worker threads; put() and finish() come from one thread.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc98 {

constexpr int GIF_W = 640, GIF_H = 400;
// A colour table holds 256 colours; one code is kept to mark "unchanged".
constexpr int GIF_MAX_COLORS = 255;

using Picture = std::vector<uint8_t>;     // GIF_W * GIF_H codes
using Table = std::vector<GifColorType>;  // the colour of each code

struct GifFrame {
  std::shared_ptr<const Picture> picture;
  std::shared_ptr<const Table> table;  // shared by frames until a colour is added
  int64_t delay = 0;                   // hundredths, at least 1
};

// Gives bytes to the file; false when they could not all be written.
using ByteSink = std::function<bool(const uint8_t* bytes, size_t n)>;

// An animation file: frames in, in order, from one thread; bytes out to a
// sink. The GIF writer here; the WebP writer in webp.h.
class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Starts the file. False when no encoder can be had.
  virtual bool open(ByteSink sink) = 0;
  virtual void put(GifFrame frame) = 0;
  // Writes what is queued and the end of the file; false when any write failed.
  virtual bool finish() = 0;
};

class GifWriter final : public AnimationWriter {
 public:
  GifWriter();
  ~GifWriter() override;
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  bool open(ByteSink sink) override;
  void put(GifFrame frame) override;
  bool finish() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc98
