// The -sync SHIFT-key test, with scripted SHIFT on the headless clock.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "measure/measure.h"
#include "motion/motion.h"
#include "platform/frontends/frontends.h"
#include "platform/run/run.h"
#include "tests/support.h"
#include "wave/wave.h"

namespace {

const std::string kFilled = "■", kEmpty = "□";

// Row 3 as the test shows it: the marker at column 65, the rate at column 70.
std::string row3(const std::string& marker, const std::string& rate) {
  return std::string(64, ' ') + marker + "   " + rate;
}

struct SyncRun {
  RunResult result;
  std::string dir;
  std::string row(int tick, int r) const { return txt_row(dir + "/t" + std::to_string(tick) + ".txt", r); }
};

SyncRun run_sync(const std::string& script, const std::vector<int>& ticks, std::vector<std::string> extra = {}) {
  SyncRun s{{}, temp_dir()};
  write_file(s.dir + "/in.txt", script);
  std::vector<std::string> args{"-sync", "--headless", "--input", s.dir + "/in.txt"};
  for (int t : ticks) {
    args.push_back("--capture");
    args.push_back(std::to_string(t) + ":" + s.dir + "/t" + std::to_string(t) + ".txt");
  }
  for (auto& e : extra) args.push_back(e);
  s.result = run_quelvorn(args);
  return s;
}

TEST(Sync, ShiftNeverPressed) {
  const std::string d = temp_dir();
  SyncRun s = run_sync("500 key\n", {0, 250, 499}, {"--capture", "end:" + d + "/end.pbm"});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  for (int t : {0, 250, 499}) {
    EXPECT_EQ(s.row(t, 3), row3(kFilled, "  0.0%")) << t;
    EXPECT_EQ(s.row(t, 2), "") << "no peak line";
  }
  expect_positions(d + "/end.pbm", 498, 178, 320);
}

TEST(Sync, ShiftHeldFromTheStart) {
  SyncRun s = run_sync("0 shift down\n400 key\n", {0, 1, 99, 100, 300});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  EXPECT_EQ(s.row(0, 2), "");
  EXPECT_EQ(s.row(1, 2), std::string(64, ' ') + "peak:  0.1%");
  EXPECT_EQ(s.row(99, 3), row3(kFilled, "  9.4%"));
  // The 100th tick: rate 9.5, and the marker turns empty in the same pass.
  EXPECT_EQ(s.row(100, 3), row3(kEmpty, "  9.5%"));
  EXPECT_EQ(s.row(100, 2), std::string(64, ' ') + "peak:  9.5%");
  // SHIFT stays down: every tick a miss, the peak stays, the marker waits.
  EXPECT_EQ(s.row(300, 2), std::string(64, ' ') + "peak:  9.5%");
  EXPECT_EQ(s.row(300, 3).substr(0, 67), std::string(64, ' ') + kEmpty);
  EXPECT_LT(std::stod(s.row(300, 3).substr(70)), 9.5);
}

TEST(Sync, ReleasingShiftEarlyHoldsTheMarker) {
  SyncRun s = run_sync("0 shift down\n50 shift up\n150 shift down\n200 key\n", {120, 149, 150});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  EXPECT_EQ(s.row(120, 3).substr(0, 67), std::string(64, ' ') + kFilled);
  EXPECT_EQ(s.row(149, 3).substr(0, 67), std::string(64, ' ') + kFilled);
  EXPECT_EQ(s.row(150, 3).substr(0, 67), std::string(64, ' ') + kEmpty);
}

TEST(Sync, AKeyWaitingOnEntryEndsAtOnce) {
  const std::string d = temp_dir();
  SyncRun s = run_sync("0 key\n", {}, {"--capture", "end:" + d + "/end.pbm", "--capture", "end:" + d + "/end.txt"});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  EXPECT_EQ(txt_row(d + "/end.txt", 3), "");
  EXPECT_EQ(txt_row(d + "/end.txt", 2), "");
  auto planes = read_pbm_planes(d + "/end.pbm");
  for (int p = 0; p < 3; ++p)
    for (int i = 8000; i < 24000; ++i) {
      const uint8_t gauge = planes[3][size_t(i)];
      ASSERT_EQ(planes[p][size_t(i)] & ~gauge, 0) << "plane " << p << " was loaded";
    }
}

// A user who follows each change of the marker `delay` ticks later. The
// marker n is shown at tick 100 n while the user keeps up.
std::string follower(int delay, int changes) {
  std::string script = std::to_string(delay) + " shift down\n";
  for (int n = 1; n <= changes; ++n)
    script += std::to_string(100 * n + delay) + (n % 2 ? " shift up\n" : " shift down\n");
  return script + std::to_string(100 * changes + 50) + " key\n";
}

TEST(Sync, FollowingEveryChangeBringsTheBandsTogether) {
  const std::string d = temp_dir();
  SyncRun s =
      run_sync(follower(1, 150), {15000}, {"--capture", "15000:" + d + "/t.png", "--capture", "15000:" + d + "/t.pbm"});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  EXPECT_EQ(s.row(15000, 3).substr(70), " 100.0%");
  expect_positions(d + "/t.pbm", 498, 498, 498);
  // Where the three bands lie on each other they show pale (15, 15, 12).
  auto rgb = read_png_rgb(d + "/t.png");
  int pale = 0, apart = 0;
  for (int y = 100; y < 300; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t* p = &rgb[size_t(y * 640 + x) * 3];
      pale += p[0] == 255 && p[1] == 255 && p[2] == 204;
      apart += (p[0] == 170 && p[2] == 34) || (p[0] == 0 && p[2] == 238) || (p[0] == 238 && p[1] == 51);
    }
  EXPECT_GT(pale, 1000);
  EXPECT_EQ(apart, 0);

  // A few ticks late each time still rates well above 90%.
  s = run_sync(follower(3, 150), {15000});
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  const double rate = std::stod(s.row(15000, 3).substr(70));
  EXPECT_GT(rate, 95.0);
  EXPECT_LT(rate, 100.0);
}

// The screen after an in-process SHIFT test whose tick counter starts at
// `start`: SHIFT held from tick 0, a key at tick 250. Each is a new run in
// this process, the program loaded again, its screen prepared as main
// prepares it.
std::unique_ptr<pc98::Screen> sync_screen_from(int32_t start) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", "0 shift down\n250 key\n");
  pc98::Run& run = fresh_run(pc98::make_headless(pc98::read_script(d + "/in.txt")));
  int driver = 0, mode = 0;
  registerbgidriver(PC98_driver);
  initgraph(&driver, &mode, "");
  BuildWaveBank();
  cleardevice();
  PaletteSet();
  clrscr();
  DrawGages();
  grobal_c = start;
  timer_func();
  MeasureSync();
  pc98timer(1, nullptr);
  return std::make_unique<pc98::Screen>(run.machine.screen);
}

int lit_band_pixels(const pc98::Screen& s, int plane) {
  int n = 0;
  for (int i = BANK_TOP * ROW_BYTES; i < (BANK_TOP + BANK_ROWS) * ROW_BYTES; ++i)
    n += __builtin_popcount(s.vram[plane][i]);
  return n;
}

// Counters that wrap make no jump; and every run in one process starts as
// the program does, so that its bands are loaded into planes cleared anew.
TEST(Sync, TheTickCounterWrapsPast2To31WithoutAJump) {
  const auto first = sync_screen_from(0);
  const auto wrapped = sync_screen_from(INT32_MAX - 50);
  const auto again = sync_screen_from(0);
  for (const pc98::Screen* s : {wrapped.get(), again.get()}) {
    EXPECT_EQ(memcmp(s->text, first->text, sizeof s->text), 0);
    EXPECT_EQ(memcmp(s->vram, first->vram, sizeof s->vram), 0);
  }
  std::string text;
  for (const auto& row : first->text)
    for (const auto& cell : row) text += char(cell.code & 0xFF);
  EXPECT_NE(text.find("peak:"), std::string::npos);
  for (int plane = 0; plane < 3; ++plane) EXPECT_GT(lit_band_pixels(*again, plane), 10000) << "plane " << plane;
}

}  // namespace
