// The wave display: positions, the bank, the row operations, the band, the
// gauges and the palette.
#include "wave/wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "platform/machine/machine.h"
#include "tests/support.h"

namespace {

TEST(Scroller, PhaseToPosition) {
  const struct {
    double phase;
    int pos;
  } cases[] = {
      {0, 0},
      {0.5, 0},
      {-0.5, 0},
      {0.6, 1},
      {-0.6, 639},
      {0.5625, 1},
      {-0.5625, 639},
      {90, 160},
      {-80, 498},
      {-70, 516},
      {-113, 440},
      {180, 320},
      {-180, 320},
      {360, 0},
      {-360, 0},
      {720.5, 0},
      {-260, 178},
      {18431.9, 127},
      // Counts beyond 16 bits keep going round instead of wrapping.
      {18432, 128},
      {-18432, 512},
      {20000, 355},
      {1e15, int(std::fmod(std::trunc(1e15 / 360.0L * 640), 640))},
      {1e300, int(fmodl(truncl((long double)1e300 / 360 * 640), 640))},
  };
  for (const auto& c : cases) EXPECT_EQ(PhasePosition(c.phase), c.pos) << c.phase;
  EXPECT_EQ(PhasePosition(NAN), -1);
  EXPECT_EQ(PhasePosition(INFINITY), -1);
  EXPECT_EQ(PhasePosition(-INFINITY), -1);
}

uint8_t* plane_row(int plane, int y) { return MK_FP(planes[plane], uint16_t(y * ROW_BYTES)); }

TEST(Scroller, LoadsOnlyWhenThePositionChangesAndIgnoresNonNumbers) {
  prepare_in_process();
  DrawSL(1, 0.1);
  EXPECT_EQ(old_pos[1], 0);
  ASSERT_EQ(memcmp(plane_row(1, BANK_TOP), bank_rows_at(0).data(), BANK_BYTES), 0);
  // A mark in the band rows survives a call at the same position...
  plane_row(1, 150)[3] ^= 0xFF;
  DrawSL(1, 0.5);
  EXPECT_NE(memcmp(plane_row(1, BANK_TOP), bank_rows_at(0).data(), BANK_BYTES), 0);
  // ...and not being a number changes nothing at all.
  DrawSL(1, NAN);
  DrawSL(1, -INFINITY);
  EXPECT_EQ(old_pos[1], 0);
  // A new position rewrites all 200 rows; the rows outside stay.
  plane_row(1, 99)[0] = 0x5A;
  DrawSL(1, 90);
  EXPECT_EQ(old_pos[1], 160);
  EXPECT_EQ(memcmp(plane_row(1, BANK_TOP), bank_rows_at(160).data(), BANK_BYTES), 0);
  EXPECT_EQ(plane_row(1, 99)[0], 0x5A);
  plane_row(1, 99)[0] = 0;
}

// Row r of a 200-row image rotated left by n pixels.
std::vector<uint8_t> rotate_left(const uint8_t* image, int n) {
  std::vector<uint8_t> out(BANK_BYTES, 0);
  for (int r = 0; r < BANK_ROWS; ++r)
    for (int x = 0; x < SW; ++x) {
      const int from = (x + n) % SW;
      if (image[r * 80 + from / 8] >> (7 - from % 8) & 1) out[size_t(r * 80 + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
  return out;
}

TEST(Bank, NeighbouringImagesDifferByOnePixel) {
  prepare_in_process();
  for (int k = 0; k < BANK_IMAGES; ++k) ASSERT_NE(bs[k], nullptr);
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(rotate_left(bs[k + 1], 1), std::vector<uint8_t>(bs[k], bs[k] + BANK_BYTES)) << k;
  EXPECT_EQ(rotate_left(bs[0], 1), rotate_left(bs[7], 8));
  // Position p shows entry 7 (the band picture P) rotated right by p - 7.
  for (int p : {0, 7, 8, 320, 498, 639})
    EXPECT_EQ(bank_rows_at(p), rotate_left(bs[7], ((7 - p) % 640 + 640) % 640)) << p;
}

TEST(Bank, SinglePixelRowsThroughCopyLinesAndShiftLines) {
  prepare_in_process();
  auto set_only = [](int y, int x) {
    memset(plane_row(0, y), 0, ROW_BYTES);
    plane_row(0, y)[x / 8] = uint8_t(0x80 >> (x % 8));
  };
  auto lit = [](int y) {
    std::set<int> xs;
    for (int x = 0; x < SW; ++x)
      if (plane_row(0, y)[x / 8] >> (7 - x % 8) & 1) xs.insert(x);
    return xs;
  };
  cleardevice();
  set_only(95, 0);
  set_only(200, 639);
  set_only(89, 5);  // outside the working rows
  set_only(310, 5);
  ShiftLines();
  EXPECT_EQ(lit(95), std::set<int>{639});
  EXPECT_EQ(lit(200), std::set<int>{638});
  EXPECT_EQ(lit(89), std::set<int>{5});
  EXPECT_EQ(lit(310), std::set<int>{5});

  cleardevice();
  set_only(305, 500);
  for (int i = 0; i < 5; ++i) CopyLines();
  EXPECT_EQ(lit(305), (std::set<int>{500, 540, 580, 620, 20, 60}));
  CopyLines();
  EXPECT_EQ(lit(305).count(100), 1u);
  cleardevice();
}

TEST(Band, StaysWithinRows101To299AndTouchesBoth) {
  prepare_in_process();
  cleardevice();
  setcolor(15);
  DrawSyncLine(0);
  int top = 400, bottom = -1;
  for (int y = 0; y < SCREEN_H; ++y)
    for (int b = 0; b < ROW_BYTES; ++b)
      if (plane_row(0, y)[b]) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(top, 101);
  EXPECT_EQ(bottom, 299);
  // The tables: crest and trough exactly, the normal pointing down.
  EXPECT_EQ(ss[160], -92.0);
  EXPECT_EQ(ss[480], 92.0);
  EXPECT_EQ(dlys[160], 1.0);
  for (int x = 0; x < SW; ++x) ASSERT_GT(dlys[x], 0.0);
  cleardevice();
}

TEST(Band, CrestAndTroughColumnsFollowExtendedPrecision) {
  // The normal's horizontal part at the crest is a few 1e-17: only with a
  // 64-bit significand does it move the upper lines' points off column 160.
  prepare_in_process();
  ASSERT_GT(dlxs[160], 0.0);
  ASSERT_LT(dlxs[160], 1e-15);
  const int16_t widths[] = {7, 4, -4, -7};
  const int crest[] = {160, 160, 159, 159};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(int16_t((long double)widths[i] * dlxs[160] + 160), crest[i]) << widths[i];
    EXPECT_EQ(int16_t(double(widths[i] * dlxs[160] + 160)), 160) << "plain double rounds it away";
  }
  const int trough[] = {479, 479, 480, 480};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(int16_t((long double)widths[i] * dlxs[480] + 480), trough[i]) << widths[i];
}

// Plane 0's pixels that a 4-connected fill from the screen's corner reaches
// through unset pixels: whatever an outline encloses stays out of it.
std::vector<bool> outside_of_outlines() {
  std::vector<bool> seen(size_t(SW) * SCREEN_H, false);
  std::vector<std::pair<int, int>> todo{{0, 0}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x < 0 || y < 0 || x >= SW || y >= SCREEN_H || seen[size_t(y * SW + x)]) continue;
    if (plane_row(0, y)[x / 8] >> (7 - x % 8) & 1) continue;
    seen[size_t(y * SW + x)] = true;
    todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }
  return seen;
}

TEST(Band, EveryRingIsAClosedOutline) {
  prepare_in_process();
  // The rings of the band at crest, trough and on the slopes, each with the
  // half-axes the band gives it, and a large tilted one.
  struct Ring {
    double v1x, v1y, v2x, v2y;
  };
  std::vector<Ring> rings;
  for (int ind : {53, 106, 160, 213, 426, 480, 533})
    rings.push_back({-dlys[ind] * ss[ind] / 22.0, dlxs[ind] * ss[ind] / 22.0, dlxs[ind] * 7.0, dlys[ind] * 7.0});
  rings.push_back({30, 12, -8, 20});
  for (const Ring& r : rings) {
    SCOPED_TRACE(testing::Message() << r.v1x << " " << r.v1y << " " << r.v2x << " " << r.v2y);
    cleardevice();
    setcolor(15);
    DrawEllipse(320, 200, r.v1x, r.v1y, r.v2x, r.v2y);
    const std::vector<bool> out = outside_of_outlines();
    EXPECT_FALSE(out[200 * SW + 320]) << "the ring's centre is not enclosed";
    // Every outline pixel lies on the ellipse's bounding box or inside it.
    const double hx = std::hypot(r.v1x, r.v2x), hy = std::hypot(r.v1y, r.v2y);
    for (int y = 0; y < SCREEN_H; ++y)
      for (int x = 0; x < SW; ++x)
        if (plane_row(0, y)[x / 8] >> (7 - x % 8) & 1) {
          ASSERT_LE(std::abs(x - 320), hx + 1) << x << "," << y;
          ASSERT_LE(std::abs(y - 200), hy + 1) << x << "," << y;
        }
  }
  cleardevice();
}

// The four band lines as the numeric rules give them, computed here with
// `long double` or, to show the difference matters, plain double; the rings
// drawn by the program's own DrawEllipse.
template <typename Real>
void reference_band() {
  const int16_t widths[4] = {7, 4, -4, -7};
  setcolor(15);
  for (int16_t w : widths)
    for (int x = -10; x < SW + 10; x += 2) {
      const int ind = (x + SW) % SW;
      const int dx = int(Real(w) * Real(dlxs[ind]) + Real(x));
      const int dy = int(Real(w) * Real(dlys[ind]) + (Real(ss[ind]) + Real(200.0f)));
      if (x == -10)
        moveto(dx, dy);
      else
        lineto(dx, dy);
    }
  for (int k = -5; k <= 12; ++k) {
    const long double at = (long double)k * 53.333333333333336;
    const int ind = int(at + 640.0f) % SW;
    DrawEllipse(int(at), int((long double)ss[ind] + 200.0f + 0.5f), -(long double)dlys[ind] * ss[ind] / 22.0f,
                (long double)dlxs[ind] * ss[ind] / 22.0f, (long double)dlxs[ind] * 7.0f, (long double)dlys[ind] * 7.0f);
  }
}

std::vector<uint8_t> plane0_copy() { return std::vector<uint8_t>(plane_row(0, 0), plane_row(0, 0) + PLANE_BYTES); }

TEST(Band, TheDrawnBandFollowsExtendedPrecision) {
  prepare_in_process();
  cleardevice();
  reference_band<long double>();
  const std::vector<uint8_t> extended = plane0_copy();
  cleardevice();
  reference_band<double>();
  const std::vector<uint8_t> plain = plane0_copy();
  ASSERT_NE(extended, plain) << "the two precisions should draw different bands";
  cleardevice();
  setcolor(15);
  DrawSyncLine(0);
  EXPECT_TRUE(plane0_copy() == extended) << "the band is not drawn with a 64-bit significand";
  cleardevice();
}

TEST(Bank, AnImageWithoutMemoryStaysEmptyAndItsPositionsLeaveThePlane) {
  prepare_in_process();
  unsigned char* saved[BANK_IMAGES];
  memcpy(saved, bs, sizeof saved);
  static int calls;
  calls = 0;
  bank_alloc = [](size_t n) -> unsigned char* { return ++calls == 3 ? nullptr : new unsigned char[n]; };
  cleardevice();
  testing::internal::CaptureStdout();
  BuildWaveBank();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "cannot alloc memory\n");
  EXPECT_EQ(bs[5], nullptr);
  for (int k : {0, 1, 2, 3, 4, 6, 7}) EXPECT_EQ(memcmp(bs[k], saved[k], BANK_BYTES), 0) << k;

  cleardevice();
  DrawSL(2, 0);  // position 0: entry 0
  std::vector<uint8_t> before(plane_row(2, BANK_TOP), plane_row(2, BANK_TOP) + BANK_BYTES);
  DrawSL(2, 5 * 360.0 / 640 + 0.01);  // position 5: the missing entry
  EXPECT_EQ(old_pos[2], 5);
  EXPECT_EQ(memcmp(plane_row(2, BANK_TOP), before.data(), BANK_BYTES), 0);
  for (unsigned char* image : bs) delete[] image;  // this test's own bank
  memcpy(bs, saved, sizeof saved);
  bank_alloc = [](size_t n) -> unsigned char* { return new unsigned char[n]; };
  cleardevice();
}

// Every pixel that the gauge table of the display names.
std::set<std::pair<int, int>> gauge_pixels() {
  std::set<std::pair<int, int>> px;
  auto hline = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) px.insert({x, y});
  };
  auto vline = [&](int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) px.insert({x, y});
  };
  for (int y : {50, 51, 55, 56, 350, 351, 345, 346}) hline(0, 639, y);
  for (int y = 60; y <= 340; y += 5) hline(50, 60, y);
  for (int y = 60; y <= 340; y += 20) hline(625, 637, y);
  for (int x : {120, 280, 440, 600})
    for (int y : {80, 200, 320}) {
      hline(x - 10, x + 10, y);
      hline(x - 10, x + 10, y + 1);
      vline(x, y - 10, y + 10);
      vline(x + 1, y - 10, y + 10);
    }
  for (int x = 64; x <= 576; x += 64) vline(x, 360, 383);
  for (int x = 32; x <= 608; x += 64) vline(x, 365, 378);
  for (int i = 1; i <= 99; ++i) vline(i * 64 / 10, 370, 373);
  return px;
}

TEST(Gauges, PlanesHoldExactlyTheGaugeTable) {
  std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/s.pbm"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto planes = read_pbm_planes(d + "/s.pbm");
  const auto gauges = gauge_pixels();
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; ++x) {
      const bool g = gauges.count({x, y}) > 0;
      ASSERT_EQ(plane_pixel(planes[3], x, y), g) << x << "," << y;
      if (y < 100 || y > 299) {
        ASSERT_EQ(plane_pixel(planes[1], x, y), g) << x << "," << y;
        ASSERT_EQ(plane_pixel(planes[2], x, y), g) << x << "," << y;
        ASSERT_FALSE(plane_pixel(planes[0], x, y)) << x << "," << y;
      }
    }
  EXPECT_EQ(gauges.count({0, 370}) + gauges.count({639, 370}), 0u);
  EXPECT_EQ(gauges.count({6, 370}) + gauges.count({633, 370}), 2u);
}

TEST(Gauges, PaletteAsAPersonSeesIt) {
  std::string d = temp_dir();
  // At the end of -on the three bands coincide; mid-way they are apart.
  RunResult r =
      run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/end.png", "--capture", "end:" + d + "/end.pbm",
                    "--capture", "100:" + d + "/mid.png", "--capture", "100:" + d + "/mid.pbm"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"end", "mid"}) {
    auto rgb = read_png_rgb(d + "/" + name + ".png");
    auto planes = read_pbm_planes(d + "/" + name + ".pbm");
    // Expected colour of every pixel from its planes, through the palette table.
    const uint8_t table[16][3] = {{0, 0, 0},    {10, 0, 2},   {0, 0, 14},   {0, 0, 14},   {14, 3, 5},   {14, 3, 5},
                                  {0, 0, 14},   {15, 15, 12}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13},
                                  {15, 15, 13}, {15, 15, 13}, {15, 15, 13}, {15, 15, 13}};
    int seen[16] = {};
    for (int y = 100; y < 300; ++y)  // no text in these rows
      for (int x = 0; x < SCREEN_W; ++x) {
        const int p0 = plane_pixel(planes[0], x, y), p1 = plane_pixel(planes[1], x, y);
        const int p2 = plane_pixel(planes[2], x, y), p3 = plane_pixel(planes[3], x, y);
        const int index = p0 | p2 << 1 | p1 << 2 | p3 << 3;
        ++seen[index];
        for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb[size_t(y * 640 + x) * 3 + k], table[index][k] * 17) << x << "," << y;
      }
    if (std::string(name) == "end") {
      EXPECT_GT(seen[7], 1000) << "the coinciding bands show pale";
      EXPECT_EQ(seen[1] + seen[4] + seen[2], 0);
    } else {
      EXPECT_GT(seen[1], 100);  // dark red alone
      EXPECT_GT(seen[4], 100);  // red alone: plane 1
      EXPECT_GT(seen[2], 100);  // blue alone: plane 2
    }
  }
}

// The sweep that the page's wasm build is checked against (quelvorn_sweep)
// is this build's own: every bank image, byte for byte, and for every phase
// it names, the position this build gives it; it names the edges of the
// positions (a half pixel each side, whole turns, past 16 bits).
TEST(Sweep, IsTheBankAndThePositionsOfThisBuild) {
  const std::string bin = QUELVORN_BIN;
  const std::string sweep = bin.substr(0, bin.rfind('/') + 1) + "quelvorn_sweep";
  const std::string d = temp_dir();
  const pid_t pid = spawn_program(sweep, {}, {}, d + "/out", d + "/err");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid, std::chrono::seconds(60)), 0) << read_file(d + "/err");
  prepare_in_process();
  std::istringstream lines(read_file(d + "/out"));
  std::set<int> banks;
  std::set<double> phases;
  size_t positions = 0;
  for (std::string line; std::getline(lines, line);) {
    char hex[2 * BANK_BYTES + 1];
    int k = -1, pos = -1;
    double phase = 0;
    if (sscanf(line.c_str(), "bank %d %32000s", &k, hex) == 2) {
      ASSERT_TRUE(k >= 0 && k < BANK_IMAGES && bs[k]) << line.substr(0, 20);
      std::string expected;
      for (int i = 0; i < BANK_BYTES; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", bs[k][i]);
        expected += b;
      }
      EXPECT_EQ(std::string(hex), expected) << "bank image " << k;
      banks.insert(k);
    } else if (sscanf(line.c_str(), "pos %la %d", &phase, &pos) == 2) {
      ASSERT_EQ(pos, PhasePosition(phase)) << line;
      phases.insert(phase);
      ++positions;
    } else {
      ADD_FAILURE() << "a line the page's test would not read: " << line.substr(0, 40);
    }
  }
  EXPECT_EQ(banks.size(), size_t(BANK_IMAGES));
  EXPECT_GE(positions, 100000u);
  for (const double edge : {0.0, 0.5625, -0.5625, 0.5624999, 360.0, -360.0, 18432.0, 1e300, -1e300, 359.99})
    EXPECT_TRUE(phases.count(edge)) << "the sweep leaves out the phase " << edge;
}

}  // namespace
