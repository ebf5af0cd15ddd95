// The pattern file reader, the built-in timelines and the player.
#include "motion/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/frontends/script.h"
#include "tests/support.h"

namespace {

struct Frame {
  float x, p1, p2, p3;
};

// A file of three keyframes whose second line starts `before` bytes ahead of
// the end of the reader's first 64 KiB block, with a second block full
// after it and the last line without its LF: the line is carried over
// into the next block's room at every byte of the boundary.
std::string across_the_block(size_t before) {
  constexpr size_t kBlock = size_t(1) << 16;
  std::string text = "0 1\n#" + std::string(kBlock - before - 6, '-') + "\n";
  text += "7 8\n#" + std::string(kBlock, '-') + "\n9 10";
  return text;
}

TEST(Reader, TableOfFiles) {
  const std::string long_line = std::string(250, ' ') + "7 8";  // one line, however long
  const struct {
    const char* what;
    std::string text;
    int16_t width;
    std::vector<Frame> frames;  // empty: no pattern
    int16_t length;
  } cases[] = {
      {"two numbers", "0 90\n1 10\n", -1, {{0, 90, 45, 0}, {1, 10, 5, 0}}, 500},
      {"three numbers", "0 1 2\n1 3 4\n", -1, {{0, 1, 2, 0}, {1, 3, 4, 0}}, 500},
      {"four numbers", "0 1 2 3\n1 4 5 6 7 8\n", -1, {{0, 1, 2, 3}, {1, 4, 5, 6}}, 500},
      {"text after a number", "0 10 abc 4\n1 20 30x\n", -1, {{0, 10, 5, 0}, {1, 20, 30, 0}}, 500},
      {"commas, comments, blanks",
       "0,1,2\n# 1 2\n\n   \n5\n2 -3\n3 4.5e1\n",
       -1,
       {{2, -3, -1.5, 0}, {3, 45, 22.5, 0}},
       500},
      {"CR LF", "0 1 2 3\r\n1 4\r\n", -1, {{0, 1, 2, 3}, {1, 4, 2, 0}}, 500},
      {"four lines share 500 ticks",
       "0 0\n1 0\n2 0\n3 0\n",
       -1,
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}},
       166},
      {"-interval", "0 0\n1 0\n2 0\n", 25, {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, 25},
      {"a long line is one line", "0 1\n" + long_line + "\n", -1, {{0, 1, 0.5, 0}, {7, 8, 4, 0}}, 500},
      {"a line one byte into the block's end",
       across_the_block(1),
       -1,
       {{0, 1, 0.5, 0}, {7, 8, 4, 0}, {9, 10, 5, 0}},
       250},
      {"a line two bytes into it", across_the_block(2), -1, {{0, 1, 0.5, 0}, {7, 8, 4, 0}, {9, 10, 5, 0}}, 250},
      {"a line three bytes into it", across_the_block(3), -1, {{0, 1, 0.5, 0}, {7, 8, 4, 0}, {9, 10, 5, 0}}, 250},
      {"one usable line", "0 1\nx\n", -1, {}, 0},
      {"empty", "", -1, {}, 0},
      {"NUL ends what a line says",
       std::string("0 1\n2 3\0 4\n4 5", 15),
       -1,
       {{0, 1, 0.5, 0}, {2, 3, 1.5, 0}, {4, 5, 2.5, 0}},
       250},
  };
  const std::string d = temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(d + "/p.txt", c.text);
    std::unique_ptr<const SyncPattern[]> owned(LoadSyncData((d + "/p.txt").c_str(), c.width));
    const SyncPattern* sp = owned.get();
    if (c.frames.empty()) {
      EXPECT_EQ(sp, nullptr);
      continue;
    }
    ASSERT_NE(sp, nullptr);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(sp[i].x, c.frames[i].x) << i;
      EXPECT_EQ(sp[i].p1, c.frames[i].p1) << i;
      EXPECT_EQ(sp[i].p2, c.frames[i].p2) << i;
      EXPECT_EQ(sp[i].p3, c.frames[i].p3) << i;
      EXPECT_EQ(sp[i].length, i + 1 < c.frames.size() ? c.length : 0) << i;
    }
  }
}

TEST(Reader, MoveLengthsForManyLinesAndOutOfRangeNumbers) {
  const std::string d = temp_dir();
  for (auto [lines, width] : {std::pair{11, 50}, {251, 2}, {252, 1}, {501, 1}, {502, 0}}) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += std::to_string(i) + " 1\n";
    write_file(d + "/n.txt", text);
    std::unique_ptr<const SyncPattern[]> owned(LoadSyncData((d + "/n.txt").c_str(), -1));
    const SyncPattern* sp = owned.get();
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp[0].length, width) << lines;
    EXPECT_EQ(sp[lines - 1].length, 0);
  }
  write_file(d + "/big.txt", "1e999 -1e60\n0 1\n");
  std::unique_ptr<const SyncPattern[]> owned(LoadSyncData((d + "/big.txt").c_str(), -1));
  const SyncPattern* sp = owned.get();
  ASSERT_NE(sp, nullptr);
  EXPECT_TRUE(std::isinf(sp[0].x) && sp[0].x > 0);
  EXPECT_TRUE(std::isinf(sp[0].p1) && sp[0].p1 < 0);
}

// Numbers as the DOS program's C library read them: decimal only.
TEST(Reader, OnlyDecimalNumbersCount) {
  const struct {
    const char* line;
    int numbers;  // how many convert; fewer than 2: not a keyframe
    float x, p1;
  } cases[] = {
      {"1e3 7", 2, 1000, 7},
      {".5 7", 2, 0.5f, 7},
      {"+1 7", 2, 1, 7},
      {"-0 7", 2, -0.0f, 7},
      {"7 1e", 2, 7, 1},
      {"7 1e+", 2, 7, 1},
      {"0x10 5", 1, 0, 0},
      {"1 0x1p3", 2, 1, 0},
      {"inf 5", 0, 0, 0},
      {"nan 5", 0, 0, 0},
      {"5 infinity", 1, 0, 0},
      {"1,2", 1, 0, 0},
      {"1 2 x 3", 2, 1, 2},
      {"1.5e-1 -.25", 2, 0.15f, -0.25f},
      // A marker without digits ends the scan: the next number is not read.
      {"1e 5", 1, 0, 0},
      {"1E- 5", 1, 0, 0},
      {"2 3E2", 2, 2, 300},
  };
  const std::string d = temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(d + "/n.txt", std::string("100 100\n") + c.line + "\n");
    std::unique_ptr<const SyncPattern[]> owned(LoadSyncData((d + "/n.txt").c_str(), -1));
    const SyncPattern* sp = owned.get();
    if (c.numbers < 2) {
      EXPECT_EQ(sp, nullptr) << "taken as a keyframe";
      continue;
    }
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp[1].x, c.x);
    EXPECT_EQ(std::signbit(sp[1].x), std::signbit(c.x));
    EXPECT_EQ(sp[1].p1, c.p1);
    EXPECT_EQ(sp[1].p2, c.p1 / 2);
  }
}

// Every number is the nearest double to its decimal text (as strtod gives
// it), then the nearest float: for digits and powers of ten that doubles
// hold exactly and those they do not, 1 to 25 digits, exponents from -60
// to 40, the edges of the exact ones (2^53, 10^22, 19 digits), and numbers
// halfway between two floats written in 19 digits, which a double rounded
// twice on the way would round the other way.
TEST(Reader, NumbersAreRoundedAsStrtodRoundsThem) {
  std::vector<std::string> numbers = {"9007199254740992",
                                      "9007199254740993",
                                      "9007199254740993e-3",
                                      "1e22",
                                      "1e23",
                                      "9007199254740991e22",
                                      "1234567890123456789",
                                      "12345678901234567891",
                                      "0.1234567890123456789",
                                      "1234567890123456789e-20",
                                      "4.5e-22",
                                      "3e-23",
                                      "0.000000000000000000000000000000001",
                                      "-7.00000000000000000001",
                                      "1e-45",
                                      "5.651248779296875000e+3",
                                      "1.537363958358764648e+1",
                                      "9.899753515625000000e+4"};
  uint64_t state = 12345;
  auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
  for (int i = 0; i < 20000; ++i) {
    const int length = 1 + int(next() >> 59) % 25, point = int(next() >> 58) % (length + 1);
    std::string n = next() >> 63 ? "-" : "";
    for (int k = 0; k < length; ++k) {
      if (k == point && k > 0) n += '.';
      n += char('0' + (next() >> 60) % 10);
    }
    if (next() >> 62) n += "e" + std::to_string(int(next() >> 57) % 101 - 60);
    numbers.push_back(n);
  }
  std::string text;
  for (const std::string& n : numbers) text += n + " " + n + "\n";
  const std::string d = temp_dir();
  write_file(d + "/n.txt", text);
  std::unique_ptr<const SyncPattern[]> sp(LoadSyncData((d + "/n.txt").c_str(), -1));
  ASSERT_NE(sp, nullptr) << LoadSyncError;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const float expected = float(strtod(numbers[i].c_str(), nullptr));
    ASSERT_EQ(sp[i].x, expected) << numbers[i];
    ASSERT_EQ(std::signbit(sp[i].x), std::signbit(expected)) << numbers[i];
  }
}

// Memory stays bounded whatever a file holds: a line over 1 MiB makes it
// unusable, with the line's number.
// The longest line is 1 MiB without its end, whether that is LF, CR LF or
// the end of the file; the same for pattern files and input scripts.
TEST(Reader, ALineLongerThan1MiBMakesTheFileUnusable) {
  const std::string d = temp_dir();
  const size_t mib = size_t(1) << 20;
  const struct {
    size_t length;
    const char* end;
    bool fits;
  } cases[] = {
      {mib, "\n", true},        {mib, "\r\n", true},  {mib, "", true},           {mib + 1, "\n", false},
      {mib + 1, "\r\n", false}, {mib + 1, "", false}, {mib - 1, "\r\r\n", true}, {mib, "\r\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " and " + std::to_string(strlen(c.end)) + " bytes of line end");
    // A pattern file: the long line is blank, the keyframes around it.
    write_file(d + "/long.txt", "0 1\n1 2\n" + std::string(c.length, ' ') + c.end + (*c.end ? "3 4\n" : ""));
    std::unique_ptr<SyncPattern[]> sp(LoadSyncData((d + "/long.txt").c_str(), -1));
    EXPECT_EQ(sp != nullptr, c.fits) << LoadSyncError;
    if (!c.fits) {
      EXPECT_NE(LoadSyncError.find("line 3: line too long"), std::string::npos) << LoadSyncError;
    }
    // An input script: the long line is a comment.
    write_file(d + "/script.txt", "5 key\n#" + std::string(c.length - 1, 'x') + c.end);
    FILE* f = fopen((d + "/script.txt").c_str(), "r");
    std::vector<pc98::ScriptEvent> events;
    std::string why;
    EXPECT_EQ(pc98::parse_script(f, &events, &why), c.fits) << why;
    fclose(f);
  }
  EXPECT_EQ(LoadSyncData("/dev/zero", -1), nullptr);
  EXPECT_NE(LoadSyncError.find("line 1: line too long"), std::string::npos) << LoadSyncError;
}

TEST(Patterns, BuiltInTimelines) {
  for (const SyncPattern* sp : {SyncOn, SyncOff}) {
    EXPECT_EQ(sp[0].length, 400);
    EXPECT_EQ(sp[1].length, 0);
  }
  EXPECT_EQ(SyncOn[1].p1, -80);
  EXPECT_EQ(SyncOff[1].p2, -180);
}

int position(double phase) { return ((int(std::trunc(phase / 360.0 * 640.0)) % 640) + 640) % 640; }

TEST(Player, OnAndOffEndAtTheirPhasesAfter400Ticks) {
  const std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/on.pbm", "--capture",
                              "end:" + d + "/on.txt", "--capture", "399:" + d + "/mid.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_positions(d + "/on.pbm", 498, 498, 498);
  EXPECT_EQ(txt_row(d + "/on.txt", 3), std::string(69, ' ') + "+4:01");
  EXPECT_EQ(txt_row(d + "/mid.txt", 3), std::string(69, ' ') + "+4:00");
  r = run_quelvorn({"-off", "--headless", "--capture", "end:" + d + "/off.pbm", "--capture", "end:" + d + "/off.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_positions(d + "/off.pbm", 516, 320, 440);
  EXPECT_EQ(txt_row(d + "/off.txt", 3), std::string(69, ' ') + "+4:01");
}

TEST(Player, MidMoveShowsTheInterpolatedPhases) {
  const std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "150:" + d + "/m.pbm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const double k = 151;  // the pass at tick 150 sees c = 151
  expect_positions(d + "/m.pbm", position(k * (-80 + 70) / 400 - 70), position(k * (-80 + 180) / 400 - 180),
                   position(k * (-80 + 113) / 400 - 113));
}

TEST(Player, FilesPlayWithTheValueReadout) {
  const std::string d = temp_dir();
  write_file(d + "/two.txt", "0 0\n10 -90\n");
  RunResult r = run_quelvorn({"-file", d + "/two.txt", "--headless", "--capture", "249:" + d + "/a.txt", "--capture",
                              "498:" + d + "/b.txt", "--capture", "end:" + d + "/end.txt", "--capture",
                              "end:" + d + "/end.pbm", "--capture", "501:" + d + "/late.txt"});
  ASSERT_EQ(r.status, 4) << r.err;  // the capture at 501 was asked for and not made
  EXPECT_EQ(txt_row(d + "/a.txt", 3), std::string(59, ' ') + "+05.000:-45.000");
  EXPECT_EQ(txt_row(d + "/b.txt", 3), std::string(59, ' ') + "+09.980:-89.820");
  EXPECT_EQ(txt_row(d + "/end.txt", 3), std::string(59, ' ') + "+10.000:-90.000");
  expect_positions(d + "/end.pbm", position(-90), position(-45), 0);
  EXPECT_NE(r.err.find("not taken"), std::string::npos) << "the run must end at tick 500";

  // -interval sets every move: three lines, 30 ticks each.
  write_file(d + "/three.txt", "1.5 -70\n2 10\n3 20\n");
  r = run_quelvorn({"-file", d + "/three.txt", "-interval", "30", "--headless", "--capture", "0:" + d + "/s.txt",
                    "--capture", "29:" + d + "/m.txt", "--capture", "61:" + d + "/e.txt"});
  ASSERT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(txt_row(d + "/s.txt", 3), std::string(59, ' ') + "+01.517:-67.333");
  EXPECT_EQ(txt_row(d + "/m.txt", 3), std::string(59, ' ') + "+02.000:010.000");
  EXPECT_NE(r.err.find("not taken"), std::string::npos) << "the run must end at tick 60, before 61";
}

TEST(Player, APatternWithoutAMoveShowsItsFirstKeyframeAndEnds) {
  const std::string d = temp_dir();
  std::string text;
  for (int i = 0; i < 502; ++i) text += std::to_string(i + 1) + " 90\n";
  write_file(d + "/flat.txt", text);
  RunResult r = run_quelvorn({"-file", d + "/flat.txt", "--headless", "--capture", "end:" + d + "/e.pbm", "--capture",
                              "end:" + d + "/e.txt", "--capture", "1:" + d + "/late.txt"});
  ASSERT_EQ(r.status, 4) << r.err;
  expect_positions(d + "/e.pbm", 160, 80, 0);
  EXPECT_EQ(txt_row(d + "/e.txt", 3), std::string(59, ' ') + "+01.000:090.000");
  EXPECT_NE(r.err.find("not taken"), std::string::npos);
}

TEST(Player, ExamplesPlayToTheEnd) {
  for (const char* name : {"drift", "spin", "chase"}) {
    RunResult r =
        run_quelvorn({"-file", std::string(QUELVORN_SOURCE_DIR) + "/examples/" + name + ".txt", "--headless"});
    EXPECT_EQ(r.status, 0) << name << r.err;
  }
}

}  // namespace
