// LoadSyncData over a 1,000,000-line file, against the same file read and
// split into lines with no parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "motion/motion.h"

namespace {

// The static's initialiser writes the file on the first call only; later calls return the same
// path, so both benchmarks read identical lines.
const std::string& big_file() {
  static const std::string path = [] {
    std::string p = "/tmp/quelvorn-bench-1m.txt";
    FILE* f = fopen(p.c_str(), "w");
    // Four numbers a line, the last negative: i = 725 gives "725.25 5.5 5 -5.25".
    for (int i = 0; i < 1000000; ++i) fprintf(f, "%d.%02d %d.5 %d -%d.25\n", i, i % 100, i % 720, i % 360, i % 90);
    fclose(f);
    return p;
  }();
  return path;
}

void BM_ReadAndSplit(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = fopen(big_file().c_str(), "r");
    // getline allocates this buffer and grows it as needed, reusing it for each line, so one free
    // after the loop is enough.
    char* line = nullptr;
    size_t cap = 0;
    long lines = 0;
    while (getline(&line, &cap, f) >= 0) ++lines;
    free(line);
    fclose(f);
    benchmark::DoNotOptimize(lines);
  }
}

void BM_LoadSyncData(benchmark::State& state) {
  for (auto _ : state) {
    SyncPattern* sp = LoadSyncData(big_file().c_str(), -1);
    benchmark::DoNotOptimize(sp);
    // The caller owns the array; freeing it is part of the timed pass.
    delete[] sp;
  }
}

BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSyncData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
