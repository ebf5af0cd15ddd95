// The GIF recording: decoded with giflib and played back tick by tick, it
// must show what the captures of the same run show.
#include <gif_lib.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc98.h"
#include "platform/record.h"
#include "tests/support.h"

namespace {

using Rgb = std::vector<uint8_t>;  // 640x400, 3 bytes a pixel

struct Playback {
  size_t ticks = 0;                 // hundredths the file plays
  size_t frames = 0;
  std::vector<Rgb> kept;            // the picture at each tick asked for
  Rgb last;                         // the picture at the end
  std::vector<std::array<uint8_t, 3>> probe;  // one pixel at every tick
  bool changes_every_frame = true;  // no frame repeats the one before
  std::string error;
};

// Plays a GIF as a viewer does: each frame drawn over the last (disposal
// "do not"), its transparent pixels leaving what was there. Keeps the
// picture at the ticks `keep` and pixel `probe` (x, y) at every tick.
Playback play(const std::string& file, const std::vector<int>& keep, std::array<int, 2> probe = {0, 0}) {
  Playback p;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
  if (!gif) {
    p.error = GifErrorString(err);
    return p;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->SWidth != 640 || gif->SHeight != 400) {
    p.error = "cannot read a 640x400 GIF";
    DGifCloseFile(gif, &err);
    return p;
  }
  Rgb canvas(640 * 400 * 3, 0), before;
  p.kept.resize(keep.size());
  p.frames = size_t(gif->ImageCount);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    before = canvas;
    for (int y = 0; y < im.ImageDesc.Height; ++y)
      for (int x = 0; x < im.ImageDesc.Width; ++x) {
        const int c = im.RasterBits[y * im.ImageDesc.Width + x];
        if (c == gcb.TransparentColor) continue;
        uint8_t* px = &canvas[size_t((im.ImageDesc.Top + y) * 640 + im.ImageDesc.Left + x) * 3];
        px[0] = map->Colors[c].Red, px[1] = map->Colors[c].Green, px[2] = map->Colors[c].Blue;
      }
    // A hold longer than one delay goes on with empty frames after it.
    const bool empty = im.ImageDesc.Width == 1 && im.ImageDesc.Height == 1 && canvas == before;
    if (i > 0 && canvas == before && !empty) p.changes_every_frame = false;
    const uint8_t* pr = &canvas[size_t(probe[1] * 640 + probe[0]) * 3];
    for (int t = 0; t < gcb.DelayTime; ++t, ++p.ticks) {
      for (size_t k = 0; k < keep.size(); ++k)
        if (size_t(keep[k]) == p.ticks) p.kept[k] = canvas;
      p.probe.push_back({pr[0], pr[1], pr[2]});
    }
  }
  p.last = canvas;
  DGifCloseFile(gif, &err);
  return p;
}

TEST(Recording, TheGifPlaysTheRunAtItsOwnSpeed) {
  const std::string d = temp_dir();
  // -wait: a key at tick 30 starts the playback, a key at 600 ends the run.
  write_file(d + "/in.txt", "30 key\n600 key\n");
  const std::vector<int> at = {0, 29, 30, 57, 200, 429, 430, 599};
  std::vector<std::string> args = {"-on", "-wait", "--headless", "--input", d + "/in.txt", "--record", d + "/on.gif",
                                   "--capture", "end:" + d + "/end.png"};
  for (int t : at) args.insert(args.end(), {"--capture", std::to_string(t) + ":" + d + "/t" + std::to_string(t) + ".png"});
  RunResult r = run_quelvorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  Playback p = play(d + "/on.gif", at);
  ASSERT_TRUE(p.error.empty()) << p.error;
  // One hundredth for each tick until the key at 600 ends the run.
  ASSERT_EQ(p.ticks, 600u);
  EXPECT_TRUE(p.changes_every_frame) << "unchanged ticks must lengthen a frame, not repeat it";
  EXPECT_LT(p.frames, 450u);  // the two waits are a frame each
  for (size_t k = 0; k < at.size(); ++k)
    EXPECT_TRUE(p.kept[k] == read_png_rgb(d + "/t" + std::to_string(at[k]) + ".png")) << "tick " << at[k];
  EXPECT_TRUE(p.last == read_png_rgb(d + "/end.png"));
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
  EXPECT_EQ(p.ticks, 70500u);
  EXPECT_TRUE(p.kept[0] == read_png_rgb(d + "/held.png"));
}

TEST(Recording, BadFileNamesAreRefused) {
  const std::string d = temp_dir();
  struct Case {
    std::string file, message;
  } cases[] = {
      {d + "/on.png", "the recording is a .gif file"},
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
  ASSERT_TRUE(pc98::set_recording(file, &why)) << why;
  ASSERT_TRUE(pc98::open_outputs({}, &why)) << why;
  constexpr int kTicks = 320;  // more colours than one table holds
  auto level = [](int t, int k) { return (t >> (4 * k)) & 15; };
  for (int t = 0; t < kTicks; ++t) {
    setrgbpalette(0, level(t, 0), level(t, 1), level(t, 2));
    pc98::record_tick(t);
  }
  pc98::record_halt();
  Playback p = play(file, {}, {328, 208});
  ASSERT_TRUE(p.error.empty()) << p.error;
  ASSERT_EQ(p.ticks, size_t(kTicks));
  for (int t = 0; t < kTicks; ++t) {
    const std::array<uint8_t, 3>& px = p.probe[size_t(t)];
    ASSERT_EQ(px[0], level(t, 0) * 17) << "tick " << t;
    ASSERT_EQ(px[1], level(t, 1) * 17) << "tick " << t;
    ASSERT_EQ(px[2], level(t, 2) * 17) << "tick " << t;
  }
}

}  // namespace
