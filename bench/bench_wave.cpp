// BinaryLoad against a plain 16000-byte memcpy, and the bank's preparation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/frontends/frontends.h"
#include "platform/run/run.h"
#include "wave/wave.h"

namespace {

// Each benchmark calls this before its timed loop, so either can run alone under a filter; the
// flag keeps the setup to one pass.
void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  // Static, so that the installed run outlives this call.
  static pc98::Run run;
  pc98::install(run);
  run.set_frontend(pc98::make_headless({}));
  int d = 0, m = 0;
  registerbgidriver(PC98_driver);
  initgraph(&d, &m, "");
  const auto t0 = std::chrono::steady_clock::now();
  BuildWaveBank();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  fprintf(stderr, "tables and bank built in %.2f ms\n", ms);
}

void BM_Memcpy16000(benchmark::State& state) {
  prepare();
  std::vector<unsigned char> dst(BANK_BYTES);
  for (auto _ : state) {
    memcpy(dst.data(), bs[3], BANK_BYTES);
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the copy as dead work.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BANK_BYTES);
}

void BM_BinaryLoad(benchmark::State& state) {
  prepare();
  const int16_t off = int16_t(state.range(0));
  for (auto _ : state) {
    BinaryLoad(off, 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BANK_BYTES);
}

// Registered first because the reporter needs this time before it can form a ratio.
BENCHMARK(BM_Memcpy16000);
BENCHMARK(BM_BinaryLoad)->Arg(3)->Arg(323)->ArgName("off");  // page 3 without, with a byte rotation

// Ratio of BinaryLoad's time to memcpy's, measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the memcpy time when its run arrives and divides each later run by it; runs reported
  // before it get no ratio. Neither benchmark sets a unit, so both times are in nanoseconds: 300
  // against 200 gives 1.50.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const double t = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_Memcpy16000")
        memcpy_ns_ = t;
      else if (memcpy_ns_ > 0)
        ratios_.push_back({r.benchmark_name(), t / memcpy_ns_});
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The ratios are held back until now so that they print below the finished table.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [name, ratio] : ratios_) printf("%s / memcpy of 16000 bytes: %.2f\n", name.c_str(), ratio);
  }

 private:
  double memcpy_ns_ = 0;
  std::vector<std::pair<std::string, double>> ratios_;
};

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the runs go through RatioReporter.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
