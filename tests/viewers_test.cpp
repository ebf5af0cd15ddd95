// The recordings as players show them: each GIF and WebP decoded by tools
// of their own (ImageMagick coalescing the frames as a player composes
// them, gifsicle and libwebp's webpmux for the times and the loop, webpinfo
// and gifsicle checking the files), and every picture compared with the
// headless screen of the tick it is shown at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using Rgb = std::vector<uint8_t>;

// What a program writes on standard output and error, and its status.
RunResult tool(const std::string& program, const std::vector<std::string>& args) {
  const std::string d = temp_dir();
  RunResult r;
  const pid_t pid = spawn_program(program, args, {}, d + "/out", d + "/err");
  r.status = pid > 0 ? wait_exit(pid, std::chrono::seconds(120)) : -1;
  r.out = read_file(d + "/out");
  r.err = read_file(d + "/err");
  return r;
}

bool have(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((dir + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The frames of an animation as ImageMagick composes them for display
// (-coalesce: each frame drawn over what its predecessor left, as its
// disposal and blending say), 640x400 RGB each.
std::vector<Rgb> coalesced(const std::string& file, std::string* error) {
  const std::string out = temp_dir() + "/frames.ppm";
  const RunResult r = tool("convert", {file, "-coalesce", "ppm:" + out});
  std::vector<Rgb> frames;
  if (r.status != 0) {
    *error = "convert: " + r.err;
    return frames;
  }
  const std::string data = read_file(out);
  unlink(out.c_str());  // tens of megabytes
  size_t at = 0;
  while (at < data.size()) {
    std::istringstream head(data.substr(at, 32));
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    if (magic != "P6" || w != 640 || h != 400 || max != 255) {
      *error = "frame " + std::to_string(frames.size()) + " is no 640x400 picture";
      return frames;
    }
    at += size_t(head.tellg()) + 1;
    frames.emplace_back(data.begin() + long(at), data.begin() + long(at + 640 * 400 * 3));
    at += 640 * 400 * 3;
  }
  return frames;
}

struct Timing {
  std::vector<int> hundredths;  // each frame's
  int plays = 0;                // times the animation plays, 0 for ever
};

// The GIF's delays and loop as gifsicle reads them: a GIF without a
// NETSCAPE loop extension plays once.
Timing gif_timing(const std::string& file) {
  Timing t;
  const RunResult r = tool("gifsicle", {"--info", file});
  std::smatch m;
  const std::regex delay(R"(delay (\d+)\.(\d\d)s)");
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), delay), end; i != end; ++i)
    t.hundredths.push_back(std::stoi((*i)[1]) * 100 + std::stoi((*i)[2]));
  t.plays = 1;
  if (r.out.find("loop forever") != std::string::npos)
    t.plays = 0;
  else if (std::regex_search(r.out, m, std::regex(R"(loop count (\d+))")))
    t.plays = std::stoi(m[1]) + 1;
  return t;
}

// The WebP's durations and loop count as libwebp's webpmux reads them
// (milliseconds, kept here in hundredths when they are whole ones).
Timing webp_timing(const std::string& file, std::string* error) {
  Timing t;
  const RunResult r = tool("webpmux", {"-info", file});
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"(Loop Count\s*:\s*(\d+))"))) t.plays = std::stoi(m[1]);
  const std::regex frame(R"(\n\s*\d+:\s+\d+\s+\d+\s+\w+\s+\d+\s+\d+\s+(\d+)\s)");
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), frame), end; i != end; ++i) {
    const int ms = std::stoi((*i)[1]);
    if (ms % 10) *error = "a frame of " + std::to_string(ms) + " ms is no whole hundredth";
    t.hundredths.push_back(ms / 10);
  }
  return t;
}

// Runs with holds, moves, the screen's text and a SHIFT test; each
// recorded as GIF and as WebP and captured at every tick.
TEST(Viewers, EveryFrameAPlayerShowsIsTheRunsScreenAtItsTime) {
  for (const char* tool_name : {"convert", "gifsicle", "webpmux", "webpinfo"})
    if (!have(tool_name)) GTEST_SKIP() << tool_name << " is not installed";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* script;
    int ticks;  // the run's length in hundredths
  } runs[] = {
      // A move of 60 ticks between two keyframes, held before and after.
      {"-file, held before and after",
       {"-file", "{dir}/pattern.txt", "-interval", "60", "-wait"},
       "20 key\n200 key\n",
       200},
      {"-sync, SHIFT now and then", {"-sync"}, "30 shift down\n90 shift up\n110 shift down\n140 key\n", 140},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string d = temp_dir();
    write_file(d + "/in.txt", run.script);
    write_file(d + "/pattern.txt", "0 -70 -180 -113\n0 -80 -80 -80\n0 -80 -80 -80\n");
    std::vector<std::string> args = run.args;
    for (auto& a : args)
      if (a == "{dir}/pattern.txt") a = d + "/pattern.txt";
    args.insert(args.end(), {"--headless", "--input", d + "/in.txt"});
    std::vector<std::string> captured = args;
    for (int t = 0; t <= run.ticks; ++t)
      captured.insert(captured.end(), {"--capture", std::to_string(t) + ":" + d + "/" + std::to_string(t) + ".png"});
    captured.insert(captured.end(), {"--capture", "end:" + d + "/end.png"});
    const RunResult c = run_quelvorn(captured);
    ASSERT_TRUE(c.status == 0 || c.status == 4) << c.err;  // a capture past the run's end is not taken
    std::vector<Rgb> screens;
    for (int t = 0; t <= run.ticks && access((d + "/" + std::to_string(t) + ".png").c_str(), F_OK) == 0; ++t)
      screens.push_back(read_png_rgb(d + "/" + std::to_string(t) + ".png"));
    const Rgb end = read_png_rgb(d + "/end.png");
    for (const char* format : {"gif", "webp"}) {
      SCOPED_TRACE(format);
      const std::string file = d + "/run." + format;
      std::vector<std::string> recorded = args;
      recorded.insert(recorded.end(), {"--record", file});
      const RunResult r = run_quelvorn(recorded);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string error;
      Timing timing;
      // The first frame is a whole picture alone, the still a file manager
      // or a viewer that shows one frame shows: all of the canvas, opaque,
      // drawn over nothing.
      if (std::string(format) == "gif") {
        const RunResult check = tool("gifsicle", {"--info", file});
        ASSERT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "") << "gifsicle finds fault with the GIF";
        const std::string first = check.out.substr(check.out.find("+ image #0"));
        EXPECT_EQ(first.substr(0, first.find('\n')), "+ image #0 640x400") << "the first frame is not whole";
        timing = gif_timing(file);
      } else {
        const RunResult check = tool("webpinfo", {"-quiet", file});
        EXPECT_EQ(check.status, 0) << "webpinfo finds fault with the WebP: " << check.out << check.err;
        const RunResult info = tool("webpmux", {"-info", file});
        EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(\n\s*1:\s+640\s+400\s+no\s+0\s+0\s+\d+\s+\w+\s+no\s)")))
            << "the first frame is not whole:\n"
            << info.out.substr(0, 400);
        timing = webp_timing(file, &error);
        EXPECT_EQ(error, "");
      }
      const std::vector<Rgb> frames = coalesced(file, &error);
      ASSERT_EQ(error, "");
      ASSERT_EQ(frames.size(), timing.hundredths.size()) << "the players disagree on the frames";
      // Played once, as the run: it ends on the run's last screen and holds it.
      EXPECT_EQ(timing.plays, 1) << "a player repeats the recording";
      int at = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " of " << frames.size() << ", hundredth " << at);
        EXPECT_GE(timing.hundredths[i], 2) << "browsers stretch a frame shorter than 2/100 s";
        if (i + 1 == frames.size()) {
          // The last: the run's last screen, which may take the place of a
          // frame begun just before the end.
          EXPECT_TRUE(frames[i] == end) << "the last frame is not the run's last screen";
          at += timing.hundredths[i];
          break;
        }
        // The screen as the pass of the frame's first tick left it, and as
        // the recording looked at it every 2/100 s while it held (a change
        // between two looks waits for the second).
        for (int t = at; t < at + timing.hundredths[i]; t += 2) {
          ASSERT_LT(size_t(t), screens.size());
          ASSERT_TRUE(frames[i] == screens[size_t(t)]) << "the screen of tick " << t << " is not shown";
        }
        at += timing.hundredths[i];
      }
      // As long as the run, or a hundredth longer where its last screen came
      // in its last tick and still shows for 2/100 s.
      EXPECT_GE(at, run.ticks) << "the recording is shorter than the run";
      EXPECT_LE(at, run.ticks + 1) << "the recording is longer than the run";
    }
  }
}

}  // namespace
