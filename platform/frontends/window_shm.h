// window_shm.h - a window's pixels in memory shared with the X server
// (MIT-SHM).
//
// The server reads them when asked to and says nothing back: a reply or an
// event would wake the program between its ticks, and waiting for one (as
// SDL's window surface does after every update) costs a wake-up per frame.
// The next frame is written a refresh later, long after the server has read
// this one; a server so late that it has not would show a torn frame, as a
// display without vsync may. Only 32-bit pixels with 8 bits a colour, on a
// server that can share memory (not a remote one).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

namespace pc98 {

class ShmImage {
 public:
  ShmImage() = default;
  ~ShmImage() { release(false); }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // An image of `w` x `h` for X window `xwin`; false when the server cannot
  // share memory or the window's pixels are not 32-bit with 8 bits a colour.
  bool create(Display* dpy, XID xwin, int w, int h);
  // `lost`: the connection is gone, and only this side is let go.
  void release(bool lost);

  bool ready() const { return dpy_ != nullptr; }
  int width() const { return w_; }
  int height() const { return h_; }
  uint32_t* pixels() const { return reinterpret_cast<uint32_t*>(image_->data); }
  size_t pitch() const { return size_t(image_->bytes_per_line) / 4; }  // in pixels
  uint32_t pixel(uint8_t r, uint8_t g, uint8_t b) const {
    return uint32_t(r) << shift_[0] | uint32_t(g) << shift_[1] | uint32_t(b) << shift_[2];
  }
  // Shows the rectangle; nothing waits for the server.
  void put(int x, int y, int w, int h);

 private:
  bool fail();

  Display* dpy_ = nullptr;
  XID xwin_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  int w_ = 0, h_ = 0;
  int shift_[3] = {};
};

}  // namespace pc98
