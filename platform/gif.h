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

class GifWriter {
 public:
  GifWriter();
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  // Starts the file. False when no encoder can be had.
  bool open(ByteSink sink);
  void put(GifFrame frame);
  // Writes what is queued and the trailer; false when any write failed.
  bool finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc98
