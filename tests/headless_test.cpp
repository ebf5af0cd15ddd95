// The headless machine: its virtual clock, captures, scripts and limits,
// each on a real run of the binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support.h"

namespace {

// White pixels of a 640x400 RGB capture in the cell of text column 72, row
// 3: the "4" of the final read-out "+4:01".
int white_in_readout_cell(const std::vector<uint8_t>& rgb) {
  int white = 0;
  for (int y = 32; y < 48; ++y)
    for (int x = 71 * 8; x < 72 * 8; ++x) {
      const uint8_t* p = &rgb[size_t(y * 640 + x) * 3];
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
  return white;
}

TEST(Headless, ClockStartsAtZeroAndThePassAtTimeTSeesTPlusOne) {
  std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "0:" + d + "/t0.txt", "--capture",
                              "207:" + d + "/t207.txt", "--capture", "end:" + d + "/end.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(txt_row(d + "/t0.txt", 3), std::string(69, ' ') + "+0:01");
  EXPECT_EQ(txt_row(d + "/t207.txt", 3), std::string(69, ' ') + "+2:08");
  EXPECT_EQ(txt_row(d + "/end.txt", 3), std::string(69, ' ') + "+4:01");
  EXPECT_EQ(r.out, "Initializing\n");
  EXPECT_EQ(r.err, "");
}

TEST(Headless, CaptureFormats) {
  std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "--headless", "--capture", "end:" + d + "/s.png", "--capture",
                              "end:" + d + "/s.pbm", "--capture", "end:" + d + "/s.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = read_png_rgb(d + "/s.png", &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(read_pbm_planes(d + "/s.pbm").size(), 4u);
  // 25 lines, trailing spaces removed; the ruler labels in the last.
  std::string txt = read_file(d + "/s.txt");
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 25);
  EXPECT_EQ(txt_row(d + "/s.txt", 25), "       -4      -3      -2      -1       0       1       2       3       4");
  EXPECT_EQ(txt_row(d + "/s.txt", 1), "");
  // The text is drawn over the graphics in white: the "4" of "+4:01" at
  // text column 72 of row 3 has white pixels in its cell.
  EXPECT_GT(white_in_readout_cell(rgb), 5);

  // A capture at a tick the run never reached is not made: status 4, the
  // others made all the same.
  r = run_quelvorn(
      {"-on", "--headless", "--capture", "100000:" + d + "/late.png", "--capture", "end:" + d + "/again.png"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("capture at tick 100000 not taken: the run ended first"), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(d, "late").empty());
  EXPECT_EQ(read_file(d + "/again.png"), read_file(d + "/s.png"));
}

// QUELVORN_FONT_DIR: the fonts from another folder draw the same screen;
// from a folder without them the run goes on with an empty text screen and
// says which font it lacks.
TEST(Headless, TheFontFolderCanBeMovedAndItsLackIsSaid) {
  const std::string d = temp_dir();
  ASSERT_EQ(mkdir((d + "/fonts").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/none").c_str(), 0755), 0);
  for (const char* f : {"shnm8x16r.pcf.gz", "shnmk16.pcf.gz"})
    write_file(d + "/fonts/" + f, read_file(std::string("/usr/share/fonts/X11/misc/") + f));
  const std::vector<std::string> args = {"-on", "--headless", "--capture", "end:" + d + "/s.png"};
  RunResult r = run_quelvorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string usual = read_file(d + "/s.png");
  r = run_quelvorn(args, {"QUELVORN_FONT_DIR=" + d + "/fonts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(d + "/s.png"), usual);

  std::vector<std::string> both = args;
  both.insert(both.end(), {"--capture", "end:" + d + "/s.txt"});
  r = run_quelvorn(both, {"QUELVORN_FONT_DIR=" + d + "/none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cannot load the text font " + d + "/none/shnm8x16r.pcf.gz (install xfonts-shinonome)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(read_file(d + "/s.png"), usual);
  EXPECT_EQ(txt_row(d + "/s.txt", 25), "       -4      -3      -2      -1       0       1       2       3       4")
      << "the text screen holds its text without a font";
  // No white text pixels over the graphics: the "4" of "+4:01" is not drawn.
  EXPECT_EQ(white_in_readout_cell(read_png_rgb(d + "/s.png")), 0);
}

TEST(Headless, ScriptedKeysSatisfyTheWaits) {
  std::string d = temp_dir();
  // -wait: the first key starts the playback at 50, the second ends the run.
  write_file(d + "/in.txt", "# two keys\n50 key\n\n700 key q   # ends it\n");
  RunResult r = run_quelvorn({"-on", "-wait", "--headless", "--input", d + "/in.txt", "--capture",
                              "49:" + d + "/before.txt", "--capture", "end:" + d + "/end.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(txt_row(d + "/before.txt", 3), "");  // not started yet
  EXPECT_EQ(txt_row(d + "/end.txt", 3), std::string(69, ' ') + "+4:01");

  // Lines in any order of time: the same run, the playback from tick 50.
  write_file(d + "/late-first.txt", "700 key q\n50 key\n");
  r = run_quelvorn({"-on", "-wait", "--headless", "--input", d + "/late-first.txt", "--capture",
                    "49:" + d + "/before2.txt", "--capture", "100:" + d + "/t100.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d + "/before2.txt"), read_file(d + "/before.txt"));
  EXPECT_EQ(txt_row(d + "/t100.txt", 3), std::string(69, ' ') + "+0:51");

  // A key between two ticks: the playback starts in a pass of its own after
  // tick 49's, so that tick 49's screen shows its first read-out. The
  // largest pass a script takes is accepted.
  for (const char* when : {"49+1", "49+1000000"}) {
    write_file(d + "/between.txt", std::string(when) + " key\n700 key\n");
    r = run_quelvorn({"-on", "-wait", "--headless", "--input", d + "/between.txt", "--capture", "49:" + d + "/t49.txt",
                      "--capture", "end:" + d + "/end2.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(txt_row(d + "/t49.txt", 3), std::string(69, ' ') + "+0:01") << when;
    EXPECT_EQ(txt_row(d + "/end2.txt", 3), std::string(69, ' ') + "+4:01") << when;
  }

  // A key pressed during playback satisfies the second wait at once.
  write_file(d + "/in2.txt", "0 key\n100 key\n");
  r = run_quelvorn({"-on", "-wait", "--headless", "--input", d + "/in2.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Headless, AWaitWithNoKeyLeftEndsWithStatus3) {
  std::string d = temp_dir();
  RunResult r = run_quelvorn({"-on", "-wait", "--headless", "--capture", "end:" + d + "/end.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("has none left"), std::string::npos) << r.err;
  EXPECT_EQ(txt_row(d + "/end.txt", 25).substr(0, 9), "       -4");  // prepared screen at the halt

  // SHIFT events still to come are no key: the wait ends at once.
  write_file(d + "/shift-only.txt", "0 shift down\n5000 shift up\n");
  r = run_quelvorn({"-on", "-wait", "--headless", "--input", d + "/shift-only.txt", "--capture", "1:" + d + "/t1.txt"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("getch waits for a key, and the input script has none left"), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(d, "t1.txt").empty()) << "the run went on past its first tick";
}

// The SHIFT test polls for the key that ends it: once the script is used up
// (even with a tick limit as far off as it goes) it ends at once with 3,
// and not before the script's last SHIFT event.
TEST(Headless, ThePollOfTheShiftTestEndsWhenTheScriptIsUsedUp) {
  std::string d = temp_dir();
  const std::vector<std::string> args = {"-sync",     "--headless",           "--max-ticks", "9223372036854775807",
                                         "--capture", "end:" + d + "/end.txt"};
  RunResult r = run_quelvorn(args);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("kbhit polls for a key, and the input script has none left"), std::string::npos) << r.err;
  EXPECT_EQ(txt_row(d + "/end.txt", 3), "") << "no script: the test ends at its first poll";

  write_file(d + "/shift.txt", "300 shift down\n");
  std::vector<std::string> scripted = args;
  scripted.insert(scripted.end(), {"--input", d + "/shift.txt", "--capture", "299:" + d + "/t299.txt"});
  r = run_quelvorn(scripted);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("has none left"), std::string::npos) << r.err;
  EXPECT_NE(txt_row(d + "/t299.txt", 3).find("0.0%"), std::string::npos) << "the run ended before the script did";
  EXPECT_NE(txt_row(d + "/end.txt", 3).find("0.0%"), std::string::npos) << txt_row(d + "/end.txt", 3);
}

TEST(Headless, TickLimitEndsInOrderWithStatus3) {
  std::string d = temp_dir();
  write_file(d + "/in.txt", "5000 key\n");
  RunResult r = run_quelvorn(
      {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "250", "--capture", "end:" + d + "/end.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("tick limit"), std::string::npos) << r.err;
  EXPECT_NE(txt_row(d + "/end.txt", 3).find("0.0%"), std::string::npos);
}

TEST(Headless, ScriptErrorsNameTheFileAndLine) {
  std::string d = temp_dir();
  const char* bad[] = {"10 kee\n",     "x key\n",
                       "-5 key\n",     "10 shift sideways\n",
                       "10 key ab\n",  "10\n",
                       "10 key a b\n", "10 shift down now\n",
                       "10 shift\n",   "+10 key\n",
                       "10x key\n",    "99999999999999999999 key\n",
                       "10+0 key\n",   "10+ key\n",
                       "10++1 key\n",  "10+-1 key\n",
                       "10+1+1 key\n", "10+1000001 key\n",
                       "10 +1 key\n"};
  for (const char* text : bad) {
    write_file(d + "/bad.txt", std::string("# fine\n5 shift down\n") + text);
    RunResult r = run_quelvorn({"-on", "--headless", "--input", d + "/bad.txt"});
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_NE(r.err.find(d + "/bad.txt:3:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "graphics opened before the script was read";
  }
  RunResult r = run_quelvorn({"-on", "--headless", "--input", d + "/none.txt"});
  EXPECT_EQ(r.status, 2);
}

TEST(Headless, TheTickLimitIsTheLastTickOfTheRun) {
  std::string d = temp_dir();
  // The pass at tick 99 shows +1:00; the run ends at tick 100, before the
  // pass that would show +1:01.
  RunResult r = run_quelvorn({"-on", "--headless", "--max-ticks", "100", "--capture", "99:" + d + "/t99.txt",
                              "--capture", "end:" + d + "/end.txt", "--capture", "100:" + d + "/t100.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(txt_row(d + "/t99.txt", 3), std::string(69, ' ') + "+1:00");
  EXPECT_EQ(txt_row(d + "/end.txt", 3), std::string(69, ' ') + "+1:00");
  EXPECT_NE(r.err.find("capture at tick 100 not taken"), std::string::npos) << r.err;
}

}  // namespace
