// The window's work for one frame of -on apart from the program's passes:
// the shared picture brought up to date from the screen (the changed groups
// found and rendered as colour indexes), and the groups drawn at scale 1
// and 2 into a canvas as the window's surface path draws them. The screens
// are -on's own, 5/3 of a tick apart as at 60 frames a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "motion/motion.h"
#include "platform/frontends/frontends.h"
#include "platform/render/fit.h"
#include "platform/run/run.h"
#include "wave/wave.h"

namespace {

pc98::Run& prepared() {
  static pc98::Run run;
  static bool done = false;
  if (!done) {
    done = true;
    pc98::install(run);
    run.set_frontend(pc98::make_headless({}));
    int d = 0, m = 0;
    registerbgidriver(PC98_driver);
    initgraph(&d, &m, "");
    BuildWaveBank();
    PaletteSet();
  }
  return run;
}

// The screen of -on's tick t, its phases between SyncOn's two keyframes.
void draw_tick(double t) {
  const double k = std::min(t, double(SyncOn[0].length)) / SyncOn[0].length;
  DrawSL(0, SyncOn[0].p1 + k * (SyncOn[1].p1 - SyncOn[0].p1));
  DrawSL(1, SyncOn[0].p2 + k * (SyncOn[1].p2 - SyncOn[0].p2));
  DrawSL(2, SyncOn[0].p3 + k * (SyncOn[1].p3 - SyncOn[0].p3));
}

// The passes of one frame (5/3 of a tick): the three planes scrolled.
void BM_Passes(benchmark::State& state) {
  prepared();
  double t = 0;
  for (auto _ : state) {
    t = t >= 400 ? 0 : t + 1;
    draw_tick(t);
    benchmark::ClobberMemory();
  }
}

void BM_PictureUpdate(benchmark::State& state) {
  pc98::Run& run = prepared();
  pc98::ScreenPicture& picture = run.picture;
  const int reader = picture.add_reader();
  double t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t = t >= 400 ? 0 : t + 5.0 / 3;
    draw_tick(t);
    state.ResumeTiming();
    picture.update(run.machine.screen);
    picture.seen(reader);
  }
}

void BM_DrawScaled(benchmark::State& state) {
  pc98::Run& run = prepared();
  pc98::ScreenPicture& picture = run.picture;
  const int reader = picture.add_reader();
  pc98::Fit fit;
  fit.scale = int(state.range(0)), fit.width = SCREEN_W * fit.scale, fit.height = SCREEN_H * fit.scale;
  std::vector<uint32_t> pixels(size_t(fit.width) * size_t(fit.height));
  const pc98::Canvas canvas{pixels.data(), size_t(fit.width), fit.width, fit.height};
  int top[SCREEN_H + 1];
  pc98::scaled_rows(fit.height, top);
  uint32_t colors[COLOR_COUNT + 1];
  pc98::pixel_map(picture.colors(), 16, 8, 0, 0, colors);
  double t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t = t >= 400 ? 0 : t + 5.0 / 3;
    draw_tick(t);
    picture.seen(reader);
    picture.update(run.machine.screen);
    const pc98::ScreenPicture::Changes& c = picture.changes(reader);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        pc98::draw_scaled(picture.index(), colors, fit, canvas, top, c.first, c.end, c.rows, true));
  }
}

}  // namespace

BENCHMARK(BM_Passes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawScaled)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
