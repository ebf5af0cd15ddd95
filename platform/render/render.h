// render.h - the screen as a person sees it: each pixel's palette entry, the
// text layer over it in the text colour. One renderer serves the window, the
// captures and the recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace pc98 {

// The text's own colour index, after the 16 graphics colours.
constexpr int TEXT_COLOR = COLOR_COUNT;
// The text colour: white.
constexpr uint8_t TEXT_RGB[3] = {255, 255, 255};

class Fonts;

// 640x400 colour indexes 0..16 (16 = text), row by row, the text drawn with
// `fonts`; only the rows from `first_row` to before `end_row` are written.
void render_indexed(const Screen& screen, Fonts& fonts, uint8_t* out, int first_row = 0, int end_row = SCREEN_H);
// 640x400 RGB, 3 bytes a pixel; palette levels 0..15 scaled by 17.
void render_rgb(const Screen& screen, Fonts& fonts, uint8_t* out);
// The 17 colours of render_indexed as RGB.
void render_colors(const Screen& screen, uint8_t rgb[COLOR_COUNT + 1][3]);
// The 17 colours as 32-bit pixels of a front-end's format: red, green and
// blue at the given bit shifts, `rest` in every other bit (an opaque alpha).
void pixel_map(const uint8_t rgb[COLOR_COUNT + 1][3], int red_shift, int green_shift, int blue_shift, uint32_t rest,
               uint32_t out[COLOR_COUNT + 1]);
// `count` colour indexes as the pixels of `map`.
inline void index_to_pixels(const uint8_t* index, size_t count, const uint32_t map[COLOR_COUNT + 1], uint32_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = map[index[i]];
}

// A row of the text screen as the Shift-JIS bytes the program wrote: a
// double-width character's two bytes once, the spaces at its end kept.
std::string text_row_sjis(const TextCell (&row)[TEXT_COLS]);

// A row's 80 groups of 8 pixels, each one byte of every plane and one text
// cell wide: bit g % 64 of word g / 64 stands for group g.
struct RowGroups {
  uint64_t bits[2] = {};
  bool any() const { return (bits[0] | bits[1]) != 0; }
};

// The screen as colour indexes, brought up to date group by group: each
// change is rendered once, however many look at it (the window, the
// recording). Each reader takes the groups that changed since it last
// looked, and the colours' count.
class ScreenPicture {
 public:
  // What changed for one reader: the groups of each row, and the rows from
  // `first` to before `end` that hold any.
  struct Changes {
    RowGroups rows[SCREEN_H];
    int first = SCREEN_H, end = 0;
  };

  // Its text drawn with `fonts`, which outlive it.
  explicit ScreenPicture(Fonts& fonts);
  // A new reader; its first changes are the whole screen.
  int add_reader();
  // Re-renders the groups whose planes or text differ from the screen given
  // last; nothing when the screen is the same.
  void update(const Screen& s);
  const Changes& changes(int reader) const { return readers_[size_t(reader)]; }
  // The reader has taken its changes.
  void seen(int reader);
  const uint8_t* index() const { return index_.data(); }  // 640x400, 0..16
  const uint8_t (&colors() const)[COLOR_COUNT + 1][3] { return colors_; }
  uint64_t colors_version() const { return colors_version_; }

 private:
  void mark(int y, const RowGroups& groups);  // for this update's readers

  Fonts& fonts_;
  Screen last_;
  bool have_ = false;
  std::vector<uint8_t> index_;
  uint8_t colors_[COLOR_COUNT + 1][3] = {};
  uint64_t colors_version_ = 0;
  Changes marked_;                   // this update's
  bool text_drawn_[TEXT_ROWS] = {};  // a text row with a character to draw
  std::vector<Changes> readers_;
};

}  // namespace pc98
