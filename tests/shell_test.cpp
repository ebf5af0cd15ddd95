// The command line, the usage text, and the failures that end a run early.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support.h"

namespace {

// One row is a command line and what ParseArgs must leave behind for it. The args text is split at
// whitespace, so a row cannot express an empty argument or one that contains a space.
struct ParseCase {
  const char* args;
  // The test starts wait at 0 and interval at -1, so a row expecting those values holds whether
  // ParseArgs left them alone or put them back. "-interval 5 -interval 0" shows the second case:
  // it ends at -1, not at 5.
  int16_t mode, wait, interval;
  const char* filename;  // null: not set
};

TEST(ParseArgs, TableOfCommandLines) {
  // Order matters in these rows. The last mode wins, yet "-file name -on" still keeps the name.
  // The word after -file is taken as the name and is also read as an option itself, so "-file -on"
  // ends in MODE_ON with "-on" as its filename. The interval wraps to 16 bits: 70000 - 65536 =
  // 4464, and 40000 - 65536 = -25536.
  const ParseCase cases[] = {
      {"", MODE_HELP, 0, -1, nullptr},
      {"-wait -interval 5", MODE_HELP, 1, 5, nullptr},
      {"-on -off", MODE_OFF, 0, -1, nullptr},
      {"-off -on", MODE_ON, 0, -1, nullptr},
      {"-file", MODE_HELP, 0, -1, nullptr},
      {"-file name -on", MODE_ON, 0, -1, "name"},
      {"-on -file name", MODE_FILE, 0, -1, "name"},
      {"-file -on", MODE_ON, 0, -1, "-on"},
      {"-interval 0", MODE_HELP, 0, -1, nullptr},
      {"-interval abc", MODE_HELP, 0, -1, nullptr},
      {"-interval", MODE_HELP, 0, -1, nullptr},
      {"-interval 12x", MODE_HELP, 0, 12, nullptr},
      {"-interval -3", MODE_HELP, 0, -3, nullptr},
      {"-interval +7", MODE_HELP, 0, 7, nullptr},
      {"-interval 70000", MODE_HELP, 0, 4464, nullptr},  // modulo 65536
      {"-interval 40000", MODE_HELP, 0, -25536, nullptr},
      {"-interval 5 -interval 0", MODE_HELP, 0, -1, nullptr},
      {"-ON -Wait", MODE_HELP, 0, -1, nullptr},
      {"-sync -wait", MODE_SYNC, 1, -1, nullptr},
      {"-file a -file b", MODE_FILE, 0, -1, "b"},
      {"x -on y", MODE_ON, 0, -1, nullptr},
  };
  for (const ParseCase& c : cases) {
    // The first word fills the program name's place in argv[0], so the empty row calls ParseArgs
    // with a count of 1.
    std::vector<std::string> words{"quelvorn"};
    std::istringstream in(c.args);
    for (std::string w; in >> w;) words.push_back(w);
    // These pointers lead into the strings of words, so words must be complete before the first
    // one is taken: a later push_back could move the strings. No null pointer follows the last
    // entry, so the count is the only bound ParseArgs has, which matters for a row ending in
    // "-file" or "-interval".
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    int16_t mode = MODE_HELP, wait = 0, interval = -1;
    char* filename = nullptr;
    ParseArgs(int(argv.size()), argv.data(), &mode, &wait, &interval, &filename);
    SCOPED_TRACE(c.args);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(wait, c.wait);
    EXPECT_EQ(interval, c.interval);
    if (c.filename)
      EXPECT_STREQ(filename, c.filename);
    else
      EXPECT_EQ(filename, nullptr);
  }
}

// Compared byte for byte with standard output, so the leading newline, the column spacing and the
// closing blank line all count.
const char kUsageUtf8[] =
    "\nQuelvorn\n"
    "                                         by Orimeka\n"
    "\n"
    "使い方:\n"
    "   quelvorn mode (options)\n"
    "     mode:\n"
    "        -on             シンクロ状態に入ります\n"
    "        -off            クェルヴォルン反転\n"
    "        -sync           あなたのシンクロ率を簡易的に測ります\n"
    "        -file filename  指定ファイルに沿って動きます\n"
    "     option:\n"
    "        -wait           起動前に一度停止します\n"
    "        -interval time  ファイルを再生するときの速度\n"
    "\n";

TEST(Usage, NoModePrintsTheUsageTextInUtf8) {
  // The second list sets both options but no mode, and must still give the usage text with status
  // 0.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-wait", "-interval", "5"}}) {
    RunResult r = run_quelvorn(args, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsageUtf8);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Failures, PatternFileThatCannotBeUsedEndsWithStatus1BeforeGraphics) {
  std::string dir = temp_dir();
  write_file(dir + "/one.txt", "0 10\n");
  // A name's bytes are the user's, in the locale's character set: only the
  // program's own text is converted from Shift-JIS, never the name.
  struct {
    // The reason is only a fragment to be found in standard error, while the file name must come
    // back on standard output with its exact bytes.
    std::string file, reason;
  } cases[] = {{dir + "/missing.txt", "No such file"},
               {dir + "/one.txt", "only one usable line"},
               {dir + "/nosuch_\xC3\xA9.txt", "No such file"},      // UTF-8, which Shift-JIS would read as kana
               {dir + "/nosuch_\xE9\x81\x93.txt", "No such file"},  // bytes that are no UTF-8 at all
               {dir + "/nosuch_\x83\x56.txt", "No such file"}};     // a Shift-JIS character, kept as bytes
  for (const auto& c : cases) {
    // The end capture serves as a probe: text in x.txt would mean that the run got as far as
    // having a screen to capture.
    RunResult r =
        run_quelvorn({"-file", c.file, "--headless", "--capture", "end:" + dir + "/x.txt"}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "cannot open file '" + c.file + "'\n");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/x.txt"), "") << "the screen was touched";
  }
}

TEST(Failures, NoDisplayGivesTheGraphicsErrorAndStatus1) {
  RunResult r = run_quelvorn({"-on"}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Graphics error: Graphics hardware not detected\nPress any key to halt:");
  EXPECT_NE(r.err.find("cannot open a window"), std::string::npos);
}

// Every kind of bad value (missing, negative, zero, too large, not a
// number, an unknown format) and option that does not go with another.
TEST(Failures, BadMachineOptionsAreClearErrors) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--capture"}, "--capture needs a value"},
      {{"--max-ticks", "0"}, "--max-ticks takes a tick count of 1 or more: '0'"},
      {{"--max-ticks", "-5"}, "--max-ticks takes a tick count of 1 or more: '-5'"},
      {{"--max-ticks", "1e3"}, "--max-ticks takes a tick count of 1 or more: '1e3'"},
      {{"--max-ticks", "99999999999999999999"}, "--max-ticks takes a tick count"},
      {{"--scale", "0"}, "--scale takes a whole number from 1 to 16: '0'"},
      {{"--scale", "17"}, "--scale takes a whole number from 1 to 16: '17'"},
      {{"--scale", ""}, "--scale takes a whole number from 1 to 16: ''"},
      {{"--scale", "2x"}, "--scale takes a whole number from 1 to 16: '2x'"},
      {{"--scale", "99999999999999999999"}, "--scale takes a whole number from 1 to 16"},
      {{"--max-ticks", "ten"}, "--max-ticks takes a tick count of 1 or more: 'ten'"},
      {{"--capture", "-5:a.png"}, "WHEN must be a tick count (0 or more) or \"end\": '-5'"},
      {{"--log"}, "--log needs a value"},
      {{"--log", "x.txt"}, "the log is a .csv file"},
      {{"--plot", "x.jpg"}, "the plot is a .png or .svg file"},
      {{"--record", "x.png"}, "the recording is a .gif or .webp file"},
      {{"--capture", "5"}, "--capture takes WHEN:FILE"},
      {{"--capture", "soon:a.png"}, "WHEN must be a tick count"},
      {{"--capture", "5:a.bmp"}, "unknown format"},
      {{"--input", "x.txt"}, "--input goes with --headless"},
      {{"window"}, "QUELVORN_RENDERER: unknown renderer 'garbage' (use gpu, software or surface)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-on"};
    // Two rows leave out --headless. "--input" does so because its absence is the error being
    // tested. "window" is a marker that is never passed on: that run gets only -on, which leaves
    // the renderer setting as the thing to reject.
    if (c.args[0] != "--input" && c.args[0] != "window") args.push_back("--headless");
    if (c.args[0] != "window") args.insert(args.end(), c.args.begin(), c.args.end());
    // Every row runs with the bad renderer name, yet only "window" expects a complaint about it,
    // so the error in an option must be the one reported even when both are wrong.
    RunResult r = run_quelvorn(args, {"QUELVORN_RENDERER=garbage"});
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << "graphics opened for " << c.args[0];
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix check.
    EXPECT_EQ(r.err.rfind("quelvorn: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("try 'quelvorn --help'"), std::string::npos) << r.err;
  }
}

}  // namespace
