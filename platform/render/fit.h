// fit.h - where the 640x400 picture goes in the space a display gives it,
// and the picture drawn there: one rule for the window (every renderer path)
// and the web page.
//
// The largest whole-number scale that fits, centred, black around it; with
// 4:3 (--aspect, a monitor of the time) each of the 400 rows is 1.2 times as
// tall, the output rows taking the picture rows by the rule of source_row.
// A fraction instead where even scale 1 does not fit, or where the display
// is dense (two or more device pixels to a CSS pixel: a phone) and a whole
// scale would leave the picture much smaller than the space allows. A forced
// scale is kept while it fits. The page chooses by the space alone, on any
// display, or as the visitor asks: whole pixels, or the largest fraction.
//
// A whole-number scale is drawn group by group: each changed group of 8
// pixels widened to the scale and written to every output row that shows
// its row. A fraction is drawn by area: each output pixel takes the colours of the
// picture pixels it covers, weighted by how much of it each covers. Every
// picture pixel then has the same weight, so 1-pixel lines stay even in
// strength, where nearest sampling would make them alternately one and two
// device pixels wide; their edges blend over at most one device pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc98.h"
#include "platform/render/render.h"

namespace pc98 {

constexpr int ASPECT_H = SCREEN_H * 6 / 5;  // 480 rows: pixels 1.2 times as tall

// Where no scale is asked for, when a fraction is taken over the largest
// whole scale: where its picture is 1.25 times as wide or more, so that the
// whole scale would cover less than 64% of its area.
enum class FitRule : uint8_t {
  DENSE,  // only on a dense display (the window)
  // On any display, and on a dense one already where the fraction is 1.1
  // times as wide: there its blended edges are finer than the eye sees
  // (the page).
  FILLS_WELL,
  WHOLE,  // never: whole pixels wherever scale 1 fits
  FILL,   // always: the largest picture, a whole scale only where it is that
};

struct FitSpace {
  int width = 0, height = 0;  // the space, in device pixels
  double density = 1;         // device pixels to a CSS pixel (1 on a desktop window)
  bool aspect = false;        // 4:3: rows 1.2 times as tall
  int scale = 0;              // a whole-number scale the user asked for, or 0
  FitRule rule = FitRule::DENSE;
};

struct Fit {
  int x = 0, y = 0;           // the picture's top left in the space
  int width = 0, height = 0;  // its size, in device pixels
  int scale = 0;              // the whole-number scale, or 0 for a fraction
};

Fit fit_picture(const FitSpace& space);

// The picture row that output row y of a picture `height` rows tall shows
// at a whole-number scale, with or without 4:3: the row under the output
// row's middle, as a GPU's nearest sampling takes it (never a tie: with 4:3
// the middle of a row falls between two picture rows' edges).
inline int source_row(int y, int height) { return int((2 * int64_t(y) + 1) * SCREEN_H / (2 * int64_t(height))); }

// 32-bit pixels to draw into.
struct Canvas {
  uint32_t* pixels = nullptr;
  size_t pitch = 0;  // in pixels
  int width = 0, height = 0;
};

// A rectangle of a canvas.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The output rows of each picture row at a whole-number scale: picture row
// y shows on the rows from top[y] to before top[y + 1] of a picture
// `height` rows tall, as source_row takes them (none, or more than the
// scale, with 4:3).
void scaled_rows(int height, int top[SCREEN_H + 1]);

// The picture as `colors` at the whole-number scale of `fit`, into
// `canvas` with the picture's top left at fit.x, fit.y: the groups of
// picture rows [first, end) that `changed` marks (one for each picture
// row; every group when null), `top` from scaled_rows. `streamed`: another
// process reads the canvas (the X server), so stores go past the cache
// where they are aligned, in whole cache lines at scale 1. Gives the
// rectangle written.
Rect draw_scaled(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, const Canvas& canvas,
                 const int top[SCREEN_H + 1], int first, int end, const RowGroups* changed, bool streamed);

// Output rows [first, end) of a fraction.
struct Rows {
  int first = 0, end = 0;
};

// The rows of a fraction `fit` that picture rows [from, to) reach: all that
// must be drawn again when only those changed.
Rows fraction_rows(const Fit& fit, int from, int to);

// The picture as `colors` (one value for each of its 17 colour indexes,
// four 8-bit channels, ARGB or RGBA in memory: each channel is weighted
// alone and the top byte made opaque) at a fraction's size: `index` is
// 640x400 indexes, `out` gets fit.width x fit.height pixels, `pitch`
// pixels a row; only `rows` of them when given, and of those only the
// pixels that the groups in `changed` (one for each picture row) reach.
void draw_by_area(const uint8_t* index, const uint32_t colors[COLOR_COUNT + 1], const Fit& fit, uint32_t* out,
                  size_t pitch, Rows rows = {0, 1 << 30}, const RowGroups* changed = nullptr);

}  // namespace pc98
