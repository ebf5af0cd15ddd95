// The fit of the picture in the space a display gives it, and how a
// fraction is drawn.
#include "platform/render/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(Fit, TableOfSpaces) {
  using pc98::FitRule;
  const struct {
    pc98::FitSpace space;
    int x, y, width, height, scale;
  } cases[] = {
      {{640, 400}, 0, 0, 640, 400, 1},
      {{1000, 700}, 180, 150, 640, 400, 1},  // a resized window: whole pixels, centred
      {{1280, 800}, 0, 0, 1280, 800, 2},
      {{1920, 1080}, 320, 140, 1280, 800, 2},  // full screen
      {{1920, 1080, 1, true}, 320, 60, 1280, 960, 2},
      {{1366, 768}, 363, 184, 640, 400, 1},
      {{3840, 2160}, 320, 80, 3200, 2000, 5},
      {{1920, 1080, 1, false, 1}, 640, 340, 640, 400, 1},  // a forced scale that fits
      {{1280, 800, 1, false, 3}, 0, 0, 1280, 800, 2},      // one that does not: the largest that does
      {{320, 240}, 0, 20, 320, 200, 0},                    // too small for scale 1: the largest fraction
      {{600, 400, 1, true}, 33, 0, 533, 400, 0},
      {{1170, 2000, 3}, 0, 634, 1170, 731, 0},             // a phone: whole scale 1 would use 55% of the width
      {{2532, 1000, 3}, 466, 0, 1600, 1000, 0},            // the phone on its side
      {{2560, 1700, 2}, 0, 50, 2560, 1600, 4},             // dense, but the whole scale is nearly as large
      {{1170, 2000, 3, false, 1}, 265, 800, 640, 400, 1},  // dense, with a scale asked for
      {{0, 0}, 0, 0, 1, 1, 0},
      // The page's rules, on any display: whole pixels where they fill the
      // space well, else the fraction; whole pixels always; the largest.
      {{1297, 950, 1.25, false, 0, FitRule::FILLS_WELL}, 8, 75, 1280, 800, 2},   // 2.03 would be no gain
      {{1707, 790, 1.25, false, 0, FitRule::FILLS_WELL}, 221, 0, 1264, 790, 0},  // 1.98: scale 1 leaves most empty
      {{1707, 790, 1.25, false, 0, FitRule::DENSE}, 533, 195, 640, 400, 1},  // not dense: the window keeps whole pixels
      {{1707, 790, 1.25, false, 1, FitRule::FILLS_WELL}, 533, 195, 640, 400, 1},  // a scale asked for
      {{2864, 1480, 2, false, 0, FitRule::FILLS_WELL}, 248, 0, 2368, 1480, 0},    // dense: 3.7 is worth it over 3
      {{2864, 1480, 2, false, 0, FitRule::DENSE}, 472, 140, 1920, 1200, 3},       // not for the window
      {{2864, 1310, 2, false, 0, FitRule::FILLS_WELL}, 472, 55, 1920, 1200, 3},   // 3.28 is not
      {{1170, 2000, 3, false, 0, FitRule::WHOLE}, 265, 800, 640, 400, 1},
      {{500, 300, 1, false, 0, FitRule::WHOLE}, 10, 0, 480, 300, 0},  // no whole scale fits
      {{1400, 900, 1, false, 0, FitRule::FILL}, 0, 12, 1400, 875, 0},
      {{1300, 800, 1, false, 0, FitRule::FILL}, 10, 0, 1280, 800, 2},  // the largest is the whole scale
  };
  for (const auto& c : cases) {
    const pc98::FitSpace& s = c.space;
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " density " + std::to_string(s.density) +
                 (s.aspect ? " 4:3" : "") + " scale " + std::to_string(s.scale) + " rule " +
                 std::to_string(int(s.rule)));
    const pc98::Fit f = pc98::fit_picture(s);
    EXPECT_EQ(f.x, c.x);
    EXPECT_EQ(f.y, c.y);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.scale, c.scale);
    if (s.width > 0) {
      EXPECT_LE(f.x + f.width, s.width) << "the whole picture is inside the space";
      EXPECT_LE(f.y + f.height, s.height);
    }
  }
}

// With 4:3 every picture row is shown on 1.2 times as many rows: at scale
// k each takes the 1.2k rows nearest to it, never fewer or more by a row.
TEST(Fit, FourThreeRowsAreEven) {
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("scale " + std::to_string(k));
    const int height = pc98::ASPECT_H * k;
    std::vector<int> shown(SCREEN_H, 0);
    int last = 0;
    for (int y = 0; y < height; ++y) {
      const int row = pc98::source_row(y, height);
      ASSERT_GE(row, last) << "rows go back at " << y;
      last = row;
      ++shown[size_t(row)];
    }
    const int low = 6 * k / 5, high = (6 * k + 4) / 5;
    int longer = 0;
    for (int n : shown) {
      EXPECT_TRUE(n == low || n == high) << n << " rows";
      longer += n == high && high != low;
    }
    EXPECT_EQ(longer * high + (SCREEN_H - longer) * low, height);
  }
  // Without 4:3, a whole scale repeats each row exactly k times.
  for (int y = 0; y < 1200; ++y) ASSERT_EQ(pc98::source_row(y, 1200), y / 3);
}

// A fraction keeps 1-pixel lines even: drawn by area, every line of a
// ruler (a line every 8 pixels, as the gauges have) has the same strength,
// and full white stays white.
TEST(Fit, AFractionKeepsOnePixelLinesEven) {
  std::vector<uint8_t> index(size_t(SCREEN_W) * SCREEN_H, 0);
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; x += 8) index[size_t(y) * SCREEN_W + size_t(x)] = 1;
  uint32_t colors[COLOR_COUNT + 1] = {};
  colors[0] = 0xFF000000, colors[1] = 0xFFFFFFFF;
  for (const int width : {480, 533, 600, 1170}) {
    SCOPED_TRACE(width);
    pc98::Fit fit;
    fit.width = width, fit.height = width * 5 / 8;
    std::vector<uint32_t> out(size_t(fit.width) * size_t(fit.height));
    pc98::draw_by_area(index.data(), colors, fit, out.data(), size_t(fit.width));
    // The strength of each line: the brightness of the output columns it
    // covers, along one output row, summed.
    const double per_line = 255.0 * fit.width / SCREEN_W;
    const uint32_t* row = &out[size_t(fit.height / 2) * size_t(fit.width)];
    for (int line = 0; line < SCREEN_W / 8; ++line) {
      // Columns [line * 8 - 4, line * 8 + 4) of the picture, in output columns.
      const int a = std::max(0, (line * 8 - 4) * fit.width / SCREEN_W), b = (line * 8 + 4) * fit.width / SCREEN_W;
      double sum = 0;
      for (int x = a; x < b; ++x) sum += row[x] & 0xFF;
      EXPECT_NEAR(sum, per_line, 2.0) << "line " << line;
    }
  }
  std::fill(index.begin(), index.end(), 1);
  pc98::Fit fit;
  fit.width = 533, fit.height = 333;
  std::vector<uint32_t> out(size_t(fit.width) * size_t(fit.height));
  pc98::draw_by_area(index.data(), colors, fit, out.data(), size_t(fit.width));
  for (uint32_t px : out) ASSERT_EQ(px, 0xFFFFFFFFu);

  // Black and white pixels in a checker, at half the size: each output pixel
  // takes half of each, rounded to the nearest level, 127.5 to 128.
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; ++x) index[size_t(y) * SCREEN_W + size_t(x)] = uint8_t((x + y) & 1);
  fit.width = SCREEN_W / 2, fit.height = SCREEN_H / 2;
  out.assign(size_t(fit.width) * size_t(fit.height), 0);
  pc98::draw_by_area(index.data(), colors, fit, out.data(), size_t(fit.width));
  for (uint32_t px : out) ASSERT_EQ(px, 0xFF808080u);
}

}  // namespace

// A fraction is the picture by area, within a level of the exact share (a
// picture of dots, where a pixel alone in its block counts); drawing again
// only the rows that changed rows reach gives the whole drawn again.
TEST(Fit, AFractionIsByAreaAndRowsDrawnAgainEqualItDrawnWhole) {
  std::vector<uint8_t> before(size_t(SCREEN_W) * SCREEN_H), after;
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; ++x) before[size_t(y) * SCREEN_W + size_t(x)] = uint8_t((x / 3 + y / 2) % 5);
  uint32_t colors[COLOR_COUNT + 1] = {};
  const uint32_t levels[5] = {0xFF000000, 0xFFFFFFFF, 0xFF102030, 0xFFC08040, 0xFF00FF77};
  for (int i = 0; i < 5; ++i) colors[i] = levels[i];
  struct Case {
    int width, height, from, to;
  };
  for (const Case c : {Case{533, 333, 57, 123}, Case{1170, 731, 0, 1}, Case{100, 62, 399, 400},
                       Case{600, 375, 200, 201}, Case{533, 333, 0, 400}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows " << c.from << ".." << c.to);
    pc98::Fit fit;
    fit.width = c.width, fit.height = c.height;
    after = before;
    for (int y = c.from; y < c.to; ++y)
      for (int x = 0; x < SCREEN_W; ++x)
        after[size_t(y) * SCREEN_W + size_t(x)] = uint8_t((x * 7 + y * 3) % 11 == 0 ? 1 : 3);  // dots
    std::vector<uint32_t> partly(size_t(fit.width) * size_t(fit.height)), whole(partly.size());
    pc98::draw_by_area(before.data(), colors, fit, partly.data(), size_t(fit.width));
    const pc98::Rows rows = pc98::fraction_rows(fit, c.from, c.to);
    pc98::draw_by_area(after.data(), colors, fit, partly.data(), size_t(fit.width), rows);
    pc98::draw_by_area(after.data(), colors, fit, whole.data(), size_t(fit.width));
    ASSERT_EQ(partly, whole);
    // Only some groups of those rows changed, as a window sees them: the
    // pixels they reach drawn again give the whole too.
    std::vector<uint8_t> some = after;
    for (int y = c.from; y < c.to; ++y)
      for (int x = 0; x < SCREEN_W; ++x)
        if ((x >= 100 && x < 137) || (x >= 500 && x < 503))
          some[size_t(y) * SCREEN_W + size_t(x)] = after[size_t(y) * SCREEN_W + size_t(x)] ^ 4;
    std::vector<pc98::RowGroups> changed(SCREEN_H);
    for (int y = 0; y < SCREEN_H; ++y)
      for (int gr = 0; gr < ROW_BYTES; ++gr)
        if (memcmp(&some[size_t(y) * SCREEN_W + size_t(gr) * 8], &after[size_t(y) * SCREEN_W + size_t(gr) * 8], 8) != 0)
          changed[size_t(y)].bits[gr >> 6] |= uint64_t(1) << (gr & 63);
    std::vector<uint32_t> again(whole.size());
    pc98::draw_by_area(some.data(), colors, fit, again.data(), size_t(fit.width));
    pc98::draw_by_area(after.data(), colors, fit, again.data(), size_t(fit.width), rows, changed.data());
    ASSERT_EQ(again, whole) << "drawn again by the groups that changed";
    // And the whole is the picture by area, worked out here in exact
    // numbers: within a level of rounding of the exact share.
    int worst = 0;
    for (int y = 0; y < fit.height; ++y)
      for (int x = 0; x < fit.width; ++x)
        for (int shift : {0, 8, 16}) {
          const int64_t a = int64_t(x) * SCREEN_W, b = a + SCREEN_W, top = int64_t(y) * SCREEN_H,
                        bottom = top + SCREEN_H;
          int64_t sum = 0;
          for (int64_t py = top / fit.height; py * fit.height < bottom; ++py)
            for (int64_t px = a / fit.width; px * fit.width < b; ++px) {
              const int64_t wy = std::min(bottom, (py + 1) * fit.height) - std::max(top, py * fit.height);
              const int64_t wx = std::min(b, (px + 1) * fit.width) - std::max(a, px * fit.width);
              sum += wy * wx * int64_t(colors[after[size_t(py) * SCREEN_W + size_t(px)]] >> shift & 0xFF);
            }
          const int64_t all = int64_t(SCREEN_W) * SCREEN_H;
          const int exact = int((2 * sum + all) / (2 * all));
          const int got = int(whole[size_t(y) * size_t(fit.width) + size_t(x)] >> shift & 0xFF);
          worst = std::max(worst, std::abs(got - exact));
        }
    EXPECT_LE(worst, 1);
    // Not more than the rows reached, give or take the one each end shares.
    EXPECT_LE(rows.end - rows.first, (c.to - c.from) * c.height / SCREEN_H + 2);
  }
  // A colour changed from one frame to the next (a palette write) is drawn
  // in its new value at once, at the size drawn before.
  pc98::Fit fit;
  fit.width = 533, fit.height = 333;
  const std::vector<uint8_t> flat(size_t(SCREEN_W) * SCREEN_H, 2);
  std::vector<uint32_t> out(size_t(fit.width) * size_t(fit.height));
  for (const uint32_t now : {0xFF102030u, 0xFF405060u, 0xFF102030u}) {
    colors[2] = now;
    pc98::draw_by_area(flat.data(), colors, fit, out.data(), size_t(fit.width));
    for (uint32_t px : out) ASSERT_EQ(px, now);
  }
}

// A whole-number scale draws each picture pixel as a square of the scale
// (rows as source_row takes them, with 4:3 too), in every colour index and
// the text's, at any place in a canvas (stores past the cache or not,
// aligned or not); drawing only the groups that changed touches nothing
// outside the picture, writes their pixels, leaves rows without a change as
// they were, and the rectangle it gives holds all it wrote.
TEST(Fit, AWholeScaleDrawsEveryChangedGroupAndNothingElse) {
  uint64_t state = 99;
  auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
  std::vector<uint8_t> index(size_t(SCREEN_W) * SCREEN_H);
  for (uint8_t& i : index) i = uint8_t((next() >> 33) % (COLOR_COUNT + 1));
  uint32_t colors[COLOR_COUNT + 1];
  for (uint32_t& c : colors) c = uint32_t(next() >> 32);
  constexpr uint32_t kUntouched = 0x5A5A5A5A;
  const struct {
    int scale;
    bool aspect;
    int x;  // where the picture starts: 16-byte aligned or not
    bool streamed, all;
  } cases[] = {
      {1, false, 0, true, false},  {1, false, 3, true, false}, {1, true, 0, false, true},
      {2, false, 16, true, false}, {2, true, 3, false, false}, {3, false, 0, true, true},
      {3, true, 5, true, false},   {4, false, 0, true, false}, {5, true, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.aspect ? " 4:3" : "") << " at x " << c.x
                                    << (c.streamed ? " streamed" : "") << (c.all ? " whole" : " changed groups"));
    pc98::Fit fit;
    fit.scale = c.scale, fit.x = c.x, fit.y = 1;
    fit.width = SCREEN_W * c.scale, fit.height = (c.aspect ? pc98::ASPECT_H : SCREEN_H) * c.scale;
    const int w = fit.width + 2 * c.x + 8, h = fit.height + 3;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), kUntouched);
    const pc98::Canvas canvas{pixels.data(), size_t(w), w, h};
    int top[SCREEN_H + 1];
    pc98::scaled_rows(fit.height, top);
    // Groups changed at random in rows 37 to 300, some rows without any.
    std::vector<pc98::RowGroups> changed(SCREEN_H);
    for (int y = 37; y < 301; ++y)
      if (y % 7)
        for (int g = 0; g < ROW_BYTES; ++g)
          if (next() >> 62 == 0) changed[size_t(y)].bits[g >> 6] |= uint64_t(1) << (g & 63);
    const pc98::Rect r = pc98::draw_scaled(index.data(), colors, fit, canvas, top, c.all ? 0 : 37,
                                           c.all ? SCREEN_H : 301, c.all ? nullptr : changed.data(), c.streamed);
    for (int cy = 0; cy < h; ++cy)
      for (int cx = 0; cx < w; ++cx) {
        const uint32_t got = pixels[size_t(cy) * size_t(w) + size_t(cx)];
        const int px = cx - fit.x, py = cy - fit.y;
        const bool inside = px >= 0 && px < fit.width && py >= 0 && py < fit.height;
        const int sx = px / c.scale, sy = inside ? pc98::source_row(py, fit.height) : 0;
        const bool changed_here = inside && (c.all || (changed[size_t(sy)].bits[(sx / 8) >> 6] >> ((sx / 8) & 63) & 1));
        if (!inside || (!changed_here && !changed[size_t(sy)].any() && !c.all)) {
          ASSERT_EQ(got, kUntouched) << cx << "," << cy << " written";
          continue;
        }
        // A group near a changed one may be written again, with its own pixels.
        if (!changed_here && got == kUntouched) continue;
        ASSERT_EQ(got, colors[index[size_t(sy) * SCREEN_W + size_t(sx)]]) << cx << "," << cy;
        ASSERT_TRUE(cx >= r.x && cx < r.x + r.w && cy >= r.y && cy < r.y + r.h)
            << cx << "," << cy << " outside the rectangle given";
      }
  }
}
