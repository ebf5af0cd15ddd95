// The GIF recording: decoded with giflib and played back tick by tick, it
// must show what the captures of the same run show.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/outputs/frames.h"
#include "platform/outputs/outputs.h"
#include "platform/pc98.h"
#include "platform/run/run.h"
#include "tests/support.h"

namespace {

using Rgb = std::vector<uint8_t>;  // 640x400, 3 bytes a pixel

struct Playback {
  size_t ticks = 0;  // hundredths the file plays
  size_t frames = 0;
  std::vector<Rgb> kept;                      // the picture at each tick asked for
  Rgb last;                                   // the picture at the end
  std::vector<std::array<uint8_t, 3>> probe;  // one pixel at every tick
  bool changes_every_frame = true;            // no frame repeats the one before
  int shortest = 1 << 30;                     // the shortest delay
  std::string error;
};

// Plays a GIF as a viewer does: each frame drawn over the last (disposal
// "do not"), its transparent pixels leaving what was there. Keeps the
// picture at the ticks `keep` and pixel `probe` (x, y) at every tick.
Playback play(const std::string& file, const std::vector<int>& keep, std::array<int, 2> probe = {0, 0}) {
  Playback p;
  Rgb before;
  p.kept.resize(keep.size());
  const bool ok = play_gif(
      file,
      [&](const Rgb& canvas, int delay, bool tiny) {
        // A hold longer than one delay goes on with empty frames after it.
        const bool empty = tiny && canvas == before;
        if (p.frames > 0 && canvas == before && !empty) p.changes_every_frame = false;
        ++p.frames;
        p.shortest = std::min(p.shortest, delay);
        const uint8_t* pr = &canvas[size_t(probe[1] * 640 + probe[0]) * 3];
        for (int t = 0; t < delay; ++t, ++p.ticks) {
          for (size_t k = 0; k < keep.size(); ++k)
            if (size_t(keep[k]) == p.ticks) p.kept[k] = canvas;
          p.probe.push_back({pr[0], pr[1], pr[2]});
        }
        before = canvas;
      },
      &p.error);
  if (ok) p.last = before;
  return p;
}

// Frames come every 2/100 s at most, each showing the screen as the pass at
// or before its start left it, and the file plays as long as the run.
TEST(Recording, TheGifPlaysTheRunAtItsOwnSpeed) {
  const std::string d = temp_dir();
  // -wait: a key at tick 30 starts the playback, a key at 600 ends the run.
  write_file(d + "/in.txt", "30 key\n600 key\n");
  const std::vector<int> starts = {0, 28, 30, 56, 200, 428, 430, 598};  // frame starts
  std::vector<int> at;                                                  // each start and the hundredth after it
  std::vector<std::string> args = {"-on",         "-wait",       "--headless",
                                   "--input",     d + "/in.txt", "--record",
                                   d + "/on.gif", "--capture",   "end:" + d + "/end.png"};
  for (int t : starts) {
    args.insert(args.end(), {"--capture", std::to_string(t) + ":" + d + "/t" + std::to_string(t) + ".png"});
    at.insert(at.end(), {t, t + 1});
  }
  RunResult r = run_quelvorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  Playback p = play(d + "/on.gif", at);
  ASSERT_TRUE(p.error.empty()) << p.error;
  // The run's 600 hundredths, a frame never shorter than 2 (browsers would
  // stretch it to 10).
  EXPECT_LE(std::abs(int(p.ticks) - 600), 1);
  EXPECT_GE(p.shortest, 2);
  EXPECT_TRUE(p.changes_every_frame) << "unchanged frames must lengthen the one before, not repeat it";
  EXPECT_LE(p.frames, 300u);
  // Each frame only the rectangle that changed: the run is about 2.2 MB.
  EXPECT_LE(read_file(d + "/on.gif").size(), size_t(5) << 19);
  for (size_t k = 0; k < at.size(); ++k)
    EXPECT_TRUE(p.kept[k] == read_png_rgb(d + "/t" + std::to_string(starts[k / 2]) + ".png")) << "hundredth " << at[k];
  EXPECT_TRUE(p.last == read_png_rgb(d + "/end.png"));
}

// An animated WebP as the pictures it shows (RGB) and how long each shows,
// in milliseconds, decoded by libwebp's own demuxer and decoder.
std::vector<std::pair<Rgb, int>> webp_pictures(const std::string& file, std::string* error) {
  std::vector<std::pair<Rgb, int>> shown;
  const std::string bytes = read_file(file);
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (!dec) {
    *error = "not an animated WebP";
    return shown;
  }
  WebPAnimInfo info{};
  WebPAnimDecoderGetInfo(dec, &info);
  if (info.canvas_width != 640 || info.canvas_height != 400) *error = "not 640x400";
  int before = 0;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    uint8_t* rgba = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(dec, &rgba, &end)) {
      *error = "a frame does not decode";
      break;
    }
    Rgb rgb(640 * 400 * 3);
    for (size_t i = 0; i < 640 * 400; ++i) memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    if (!shown.empty() && shown.back().first == rgb)
      shown.back().second += end - before;
    else
      shown.push_back({std::move(rgb), end - before});
    before = end;
  }
  WebPAnimDecoderDelete(dec);
  return shown;
}

// The WebP of a run has the GIF's pictures of the same run, exactly, each
// for as long; -on fits in 1 MB.
TEST(Recording, TheWebpShowsTheGifsPicturesExactly) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", "30 key\n600 key\n");
  std::vector<std::string> args = {"-on", "-wait", "--headless", "--input", d + "/in.txt"};
  std::vector<std::string> gif = args, webp = args;
  gif.insert(gif.end(), {"--record", d + "/r.gif"});
  webp.insert(webp.end(), {"--record", d + "/r.webp", "--capture", "200:" + d + "/t200.png"});
  ASSERT_EQ(run_quelvorn(gif).status, 0);
  RunResult r = run_quelvorn(webp);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  const auto shown = webp_pictures(d + "/r.webp", &error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<std::pair<Rgb, int>> reference;
  ASSERT_TRUE(play_gif(
      d + "/r.gif",
      [&](const Rgb& canvas, int delay, bool) {
        if (!reference.empty() && reference.back().first == canvas)
          reference.back().second += delay * 10;
        else
          reference.push_back({canvas, delay * 10});
      },
      &error))
      << error;
  ASSERT_EQ(shown.size(), reference.size());
  int at = 0;
  bool saw_200 = false;
  for (size_t i = 0; i < shown.size(); ++i) {
    ASSERT_TRUE(shown[i].first == reference[i].first) << "picture " << i;
    EXPECT_EQ(shown[i].second, reference[i].second) << "picture " << i;
    if (at <= 2000 && 2000 < at + shown[i].second) {
      EXPECT_TRUE(shown[i].first == read_png_rgb(d + "/t200.png"));
      saw_200 = true;
    }
    at += shown[i].second;
  }
  EXPECT_TRUE(saw_200);
  EXPECT_EQ(at, 6000);

  ASSERT_EQ(run_quelvorn({"-on", "--headless", "--record", d + "/on.webp"}).status, 0);
  EXPECT_LE(read_file(d + "/on.webp").size(), size_t(1) << 20);
}

// A hold longer than GIF's longest delay (65535 hundredths) still plays for
// its whole length.
TEST(Recording, AHoldLongerThanOneDelayKeepsItsLength) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", "70000 key\n70500 key\n");
  RunResult r = run_quelvorn({"-on", "-wait", "--headless", "--max-ticks", "80000", "--input", d + "/in.txt",
                              "--record", d + "/long.gif", "--capture", "69999:" + d + "/held.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Playback p = play(d + "/long.gif", {69999});
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_LE(std::abs(int(p.ticks) - 70500), 1);
  EXPECT_GE(p.shortest, 2);
  EXPECT_TRUE(p.kept[0] == read_png_rgb(d + "/held.png"));
}

TEST(Recording, BadFileNamesAreRefused) {
  const std::string d = temp_dir();
  struct Case {
    std::string file, message;
  } cases[] = {
      {d + "/on.png", "the recording is a .gif or .webp file"},
      {d + "/no/such/dir/on.gif", "No such file or directory"},
  };
  for (const Case& c : cases) {
    RunResult r = run_quelvorn({"-on", "--headless", "--record", c.file});
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The usage text, and the graphics failure without a display, show no
// graphics: no empty GIF is left behind.
TEST(Recording, ARunWithoutGraphicsLeavesNoFile) {
  const std::string d = temp_dir();
  const std::vector<std::vector<std::string>> runs = {
      {"--headless", "--record", d + "/usage.gif"},
      {"-on", "--record", d + "/nodisplay.gif"},
  };
  for (const auto& args : runs) {
    RunResult r = run_quelvorn(args, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    EXPECT_NE(r.err.find("not written: the run showed no graphics"), std::string::npos) << r.err;
    EXPECT_NE(access(args.back().c_str(), F_OK), 0) << args.back() << " was left behind";
  }
}

// A palette that keeps changing runs out of one GIF colour table (256
// entries); the frames after that bring their own tables and stay exact.
TEST(Recording, ColoursBeyondOneTableStayExact) {
  const std::string file = temp_dir() + "/colours.gif";
  prepare_in_process();
  // Colour 15 everywhere but a 16x16 block of colour 0 at (320, 200).
  const uint16_t planes[] = {SEG_PLANE0, SEG_PLANE1, SEG_PLANE2, SEG_PLANE3};
  for (uint16_t seg : planes) {
    uint8_t* plane = MK_FP(seg, 0);
    memset(plane, 0xFF, PLANE_BYTES);
    for (int y = 200; y < 216; ++y) memset(plane + y * ROW_BYTES + 320 / 8, 0, 2);
  }
  std::string why;
  auto recorder = pc98::make_recorder(file, &why);
  ASSERT_NE(recorder, nullptr) << why;
  constexpr int kTicks = 320;  // more colours than one table holds
  auto level = [](int t, int k) { return (t >> (4 * k)) & 15; };
  for (int t = 0; t < kTicks; ++t) {
    setrgbpalette(0, level(t, 0), level(t, 1), level(t, 2));
    recorder->tick(t, test_run().frame());
  }
  const pc98::ScreenFrame last = test_run().frame();
  recorder->run_ended(pc98::RunEnd::HALTED, &last);
  Playback p = play(file, {}, {328, 208});
  ASSERT_TRUE(p.error.empty()) << p.error;
  ASSERT_EQ(p.ticks, size_t(kTicks));
  for (int t = 0; t < kTicks; ++t) {
    // A frame every 2 ticks; the last one shows the screen as the run ended.
    const int shown = t >= kTicks - 2 ? kTicks - 1 : t - t % 2;
    const std::array<uint8_t, 3>& px = p.probe[size_t(t)];
    ASSERT_EQ(px[0], level(shown, 0) * 17) << "tick " << t;
    ASSERT_EQ(px[1], level(shown, 1) * 17) << "tick " << t;
    ASSERT_EQ(px[2], level(shown, 2) * 17) << "tick " << t;
  }
}

// A GIF in memory as the pictures of codes it shows and how long each
// shows, in hundredths.
std::vector<std::pair<std::vector<uint8_t>, int>> gif_codes(const std::vector<uint8_t>& bytes, std::string* error,
                                                            int* shortest = nullptr) {
  struct Source {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
  } src{&bytes};
  int err = 0;
  GifFileType* gif = DGifOpen(
      &src,
      [](GifFileType* g, GifByteType* out, int n) {
        auto* s = static_cast<Source*>(g->UserData);
        const int k = int(std::min<size_t>(size_t(n), s->bytes->size() - s->at));
        memcpy(out, s->bytes->data() + s->at, size_t(k));
        s->at += size_t(k);
        return k;
      },
      &err);
  std::vector<std::pair<std::vector<uint8_t>, int>> shown;
  if (!gif || DGifSlurp(gif) != GIF_OK) {
    *error = GifErrorString(err);
    if (gif) DGifCloseFile(gif, &err);
    return shown;
  }
  std::vector<uint8_t> canvas(640 * 400, 255);  // codes as shown
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    if (shortest && (i == 0 || gcb.DelayTime < *shortest)) *shortest = gcb.DelayTime;
    for (int y = 0; y < im.ImageDesc.Height; ++y)
      for (int x = 0; x < im.ImageDesc.Width; ++x) {
        const int c = im.RasterBits[y * im.ImageDesc.Width + x];
        if (c != gcb.TransparentColor)
          canvas[size_t((im.ImageDesc.Top + y) * 640 + im.ImageDesc.Left + x)] = uint8_t(c);
      }
    if (!shown.empty() && shown.back().first == canvas)
      shown.back().second += gcb.DelayTime;
    else
      shown.push_back({canvas, gcb.DelayTime});
  }
  DGifCloseFile(gif, &err);
  return shown;
}

// A writer into memory: its bytes, and how many it had at each put.
struct Memory {
  std::vector<uint8_t> bytes;
  pc98::ByteSink sink() {
    return {[this](const uint8_t* b, size_t n) {
              std::lock_guard<std::mutex> lock(mutex);
              bytes.insert(bytes.end(), b, b + n);
              return true;
            },
            [this](uint64_t at, const uint8_t* b, size_t n) {
              std::lock_guard<std::mutex> lock(mutex);
              if (at + n > bytes.size()) return false;
              memcpy(bytes.data() + at, b, n);
              return true;
            }};
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  std::mutex mutex;
};

// Each writer alone, on synthetic frames: what it writes to its sink decodes
// to the same pictures and lengths, also where a frame changes nothing or
// holds longer than one GIF delay or WebP duration.
TEST(Writers, SyntheticFramesComeBackAsWritten) {
  auto palette = std::make_shared<pc98::Palette>(pc98::Palette{{0, 0, 0}, {255, 0, 0}, {0, 0, 255}});
  std::vector<pc98::Picture> pictures(4, pc98::Picture(640 * 400, 0));
  for (int i = 0; i < 640 * 400; i += 7) pictures[1][size_t(i)] = 1;
  pictures[2] = pictures[1];
  pictures[2][size_t(123 * 640 + 456)] = 2;
  pictures[3] = pictures[2];  // no change: lengthens the one before
  const int64_t ticks[] = {3, 70000, 1, 5};
  for (const bool webp : {false, true}) {
    SCOPED_TRACE(webp ? "webp" : "gif");
    Memory out;
    auto writer = webp ? pc98::make_webp_writer() : pc98::make_gif_writer();
    ASSERT_TRUE(writer->open(out.sink()));
    for (int i = 0; i < 4; ++i) writer->put({std::make_shared<pc98::Picture>(pictures[size_t(i)]), palette, ticks[i]});
    ASSERT_TRUE(writer->finish());
    std::string error;
    std::vector<std::pair<std::vector<uint8_t>, int>> shown;  // codes, and hundredths
    if (webp) {
      const std::string file = temp_dir() + "/w.webp";
      write_file(file, std::string(out.bytes.begin(), out.bytes.end()));
      for (auto& [rgb, ms] : webp_pictures(file, &error)) {
        std::vector<uint8_t> codes(640 * 400);
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = rgb[i * 3] ? 1 : rgb[i * 3 + 2] ? 2 : 0;
        shown.push_back({codes, ms / 10});
      }
    } else {
      shown = gif_codes(out.bytes, &error);
    }
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(shown[i].first == pictures[i]) << "frame " << i;
      EXPECT_EQ(shown[i].second, ticks[i] + (i == 2 ? ticks[3] : 0)) << "frame " << i;
    }
  }
  // Holds just past GIF's longest delay (65535) go on in pieces, none of one
  // hundredth, which players would stretch to ten.
  for (const int64_t hold : {65536, 65537, 131071}) {
    SCOPED_TRACE(hold);
    Memory out;
    auto writer = pc98::make_gif_writer();
    ASSERT_TRUE(writer->open(out.sink()));
    writer->put({std::make_shared<pc98::Picture>(pictures[0]), palette, hold});
    writer->put({std::make_shared<pc98::Picture>(pictures[1]), palette, 2});
    ASSERT_TRUE(writer->finish());
    std::string error;
    int shortest = 0;
    const auto shown = gif_codes(out.bytes, &error, &shortest);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].second, hold);
    EXPECT_GE(shortest, 2);
  }
}

// However long the recording, a writer holds a bounded number of frames and
// gives the file its bytes as they are made, not at the end: 400 frames put,
// and the sink has all but the few still in flight.
TEST(Writers, HoldABoundedNumberOfFramesAndWriteAsTheyGo) {
  auto palette = std::make_shared<pc98::Palette>(pc98::Palette{{0, 0, 0}, {255, 255, 255}});
  for (const bool webp : {false, true}) {
    SCOPED_TRACE(webp ? "webp" : "gif");
    Memory out;
    auto writer = webp ? pc98::make_webp_writer() : pc98::make_gif_writer();
    ASSERT_TRUE(writer->open(out.sink()));
    size_t at_100 = 0;
    for (int i = 0; i < 400; ++i) {
      auto picture = std::make_shared<pc98::Picture>(640 * 400, 0);
      for (int y = 0; y < 400; ++y) (*picture)[size_t(y * 640 + (i + y) % 640)] = 1;  // every frame differs
      writer->put({picture, palette, 2});
      if (i == 100) at_100 = out.size();
    }
    const size_t before_finish = out.size();
    ASSERT_TRUE(writer->finish());
    EXPECT_LE(writer->peak_frames_held(), 32u);
    EXPECT_GT(at_100, 0u) << "nothing was written until the end";
    // At most the frames in flight (32 of 400) are not yet in the file.
    EXPECT_GE(before_finish * 10, out.size() * 8) << before_finish << " of " << out.size();
  }
}

// A run that ends soon after a change the recording has not yet looked at:
// the frame held until then keeps its length, the last screen follows for
// the rest. The SHIFT test's screen stands still until SHIFT goes down at
// tick S, and a key at K ends it.
TEST(Recording, TheEndOfARunKeepsTheFrameBeforeIt) {
  const std::string d = temp_dir();
  const struct { int shift, key; } cases[] = {{301, 302}, {300, 301}, {301, 306}, {300, 302}};
  for (const auto& c : cases) {
    SCOPED_TRACE("SHIFT at " + std::to_string(c.shift) + ", the key at " + std::to_string(c.key));
    write_file(d + "/in.txt", std::to_string(c.shift) + " shift down\n" + std::to_string(c.key) + " key\n");
    RunResult r = run_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--record", d + "/s.gif", "--capture",
                                "250:" + d + "/still.png", "--capture", "end:" + d + "/end.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Playback p = play(d + "/s.gif", {250});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_GE(int(p.ticks), c.key);
    EXPECT_LE(int(p.ticks), c.key + 2);
    EXPECT_GE(p.shortest, 2);
    EXPECT_TRUE(p.kept[0] == read_png_rgb(d + "/still.png")) << "the screen before SHIFT is not where it was";
    EXPECT_TRUE(p.last == read_png_rgb(d + "/end.png"));
  }
}

// When frames start and how long each holds, from the ticks alone: a look
// every 2 ticks from the first, and at the end a last screen that comes
// within a frame's time takes the rest of it.
TEST(Recording, FrameTimesAtEveryEnding) {
  const struct {
    int first, ticks;       // the ticks seen: first .. first + ticks - 1
    std::vector<int> cuts;  // ticks at which the screen looked at differs
    bool last_differs;      // the screen at the end differs from the frame held
    std::vector<int64_t> lengths;
    bool last_is_new;
  } cases[] = {
      {0, 10, {0}, false, {10}, false},                  // one picture all the run
      {5, 10, {5, 9}, false, {4, 6}, false},             // looks at 5, 7, 9, ...
      {0, 10, {0, 4}, true, {4, 5, 2}, true},            // ends well after a frame began: it keeps its own
      {0, 10, {0, 8}, true, {8, 2}, true},               // ends just after a frame began: the last gives way
      {0, 9, {0, 8}, true, {8, 2}, true},                // the last frame one tick old: still 2 long
      {0, 1, {0}, true, {2}, true},                      // a run of one tick
      {0, 7, {0, 2, 4, 6}, false, {2, 2, 2, 2}, false},  // a change at every look
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + ", " + std::to_string(c.ticks) + " ticks");
    pc98::FrameTimes times;
    std::vector<int64_t> lengths;
    for (int t = c.first; t < c.first + c.ticks; ++t) {
      const bool looked = times.look(t);
      EXPECT_EQ(looked, (t - c.first) % 2 == 0) << "tick " << t;
      if (std::find(c.cuts.begin(), c.cuts.end(), t) != c.cuts.end()) {
        ASSERT_TRUE(looked) << "a cut at tick " << t << " comes only at a look";
        if (const int64_t ended = times.start()) lengths.push_back(ended);
      }
      times.passed();
    }
    const pc98::FrameTimes::Ending e = times.end(c.last_differs);
    if (e.held) lengths.push_back(e.held);
    lengths.push_back(e.last);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(e.last_is_new, c.last_is_new);
  }
}

}  // namespace
