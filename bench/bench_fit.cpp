// The screen drawn by area at a fraction (the window's and the page's fit
// when the screen is smaller than the picture): a whole frame, and a frame
// drawn again where the groups of pixels that changed since the last reach.
// The picture is what -on shows: 1-pixel sine lines in three planes, which
// leave few runs of one colour. Arguments: the fit's width and height.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/render/fit.h"
#include "platform/render/render.h"

namespace {

// Colour indexes of bands of lines, each plane's sliding by `phase`.
void lines(std::vector<uint8_t>& index, double phase) {
  std::fill(index.begin(), index.end(), 0);
  for (int plane = 0; plane < 3; ++plane)
    for (int band = 0; band < 12; ++band)
      for (int x = 0; x < SCREEN_W; ++x) {
        const int y = int(200 + 150 * std::sin((x + band * 9) * 0.02 + phase * (plane + 1) + band * 0.3));
        if (y >= 0 && y < SCREEN_H) index[size_t(y) * SCREEN_W + size_t(x)] |= uint8_t(1 << plane);
      }
}

pc98::Fit fraction(const benchmark::State& state) {
  pc98::Fit fit;
  fit.width = int(state.range(0)), fit.height = int(state.range(1));
  return fit;
}

uint32_t colors[COLOR_COUNT + 1];

void BM_ByAreaWhole(benchmark::State& state) {
  const pc98::Fit fit = fraction(state);
  std::vector<uint8_t> index(size_t(SCREEN_W) * SCREEN_H);
  std::vector<uint32_t> out(size_t(fit.width) * size_t(fit.height));
  for (int i = 0; i <= COLOR_COUNT; ++i) colors[i] = 0xFF000000u | uint32_t(i) * 0x0F0F0Fu;
  lines(index, 0.5);
  for (auto _ : state) {
    pc98::draw_by_area(index.data(), colors, fit, out.data(), size_t(fit.width));
    benchmark::DoNotOptimize(out.data());
  }
}

// Frames 1/100 of a turn apart; only the drawing is timed.
void BM_ByAreaChanged(benchmark::State& state) {
  const pc98::Fit fit = fraction(state);
  std::vector<uint8_t> shown(size_t(SCREEN_W) * SCREEN_H), next(shown.size());
  std::vector<pc98::RowGroups> changed(SCREEN_H);
  std::vector<uint32_t> out(size_t(fit.width) * size_t(fit.height));
  for (int i = 0; i <= COLOR_COUNT; ++i) colors[i] = 0xFF000000u | uint32_t(i) * 0x0F0F0Fu;
  lines(shown, 0);
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lines(next, ++frame * 0.01);
    for (int y = 0; y < SCREEN_H; ++y) {
      changed[size_t(y)] = {};
      for (int g = 0; g < ROW_BYTES; ++g)
        if (std::memcmp(&next[size_t(y) * SCREEN_W + size_t(g) * 8], &shown[size_t(y) * SCREEN_W + size_t(g) * 8], 8))
          changed[size_t(y)].bits[g >> 6] |= uint64_t(1) << (g & 63);
    }
    std::swap(shown, next);
    state.ResumeTiming();
    pc98::draw_by_area(shown.data(), colors, fit, out.data(), size_t(fit.width), {0, 1 << 30}, changed.data());
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

// A 700x700 page's fit, a window of 500x300, and one of a third.
BENCHMARK(BM_ByAreaWhole)->Args({601, 376})->Args({480, 300})->Args({213, 133})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByAreaChanged)->Args({601, 376})->Args({480, 300})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
