// render.h - the screen as a person sees it: each pixel's palette entry, the
// text layer over it in the text colour. One renderer serves the window, the
// captures and the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace pc98 {

// The text's own colour index, after the 16 graphics colours.
constexpr int TEXT_COLOR = COLOR_COUNT;
// The text colour: white.
constexpr uint8_t TEXT_RGB[3] = {255, 255, 255};

// 640x400 colour indexes 0..16 (16 = text), row by row; only the rows from
// `first_row` to before `end_row` are written.
void render_indexed(const Screen& screen, uint8_t* out, int first_row = 0, int end_row = SCREEN_H);
// 640x400 RGB, 3 bytes a pixel; palette levels 0..15 scaled by 17.
void render_rgb(const Screen& screen, uint8_t* out);
// The 17 colours of render_indexed as RGB.
void render_colors(const Screen& screen, uint8_t rgb[COLOR_COUNT + 1][3]);

// The screen as colour indexes, brought up to date row by row: each change
// is rendered once, however many look at it (the window, the recording).
// A reader keeps the versions it has seen and takes the rows whose version
// is newer.
class ScreenPicture {
 public:
  ScreenPicture();
  // Re-renders the rows whose planes or text differ from the screen given
  // last; nothing when the screen is the same.
  void update(const Screen& s);
  const uint8_t* index() const { return index_.data(); }  // 640x400, 0..16
  const uint8_t (&colors() const)[COLOR_COUNT + 1][3] { return colors_; }
  uint64_t row_version(int y) const { return row_version_[y]; }
  uint64_t colors_version() const { return colors_version_; }

 private:
  Screen last_;
  bool have_ = false;
  std::vector<uint8_t> index_;
  uint8_t colors_[COLOR_COUNT + 1][3] = {};
  uint64_t row_version_[SCREEN_H] = {};
  uint64_t version_ = 0, colors_version_ = 0;
};

}  // namespace pc98
