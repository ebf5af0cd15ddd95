// bench_window.cpp - -on in a window, as quelvorn -on runs it, timed from its
// first tick to its final read-out, with the CPU the whole process takes
// meanwhile (getrusage, all threads), as floor_window prints it. Run under
// a display (make bench starts Xvfb); the machine options as for quelvorn
// (--scale N), the renderer path from QUELVORN_RENDERER.
//   -> "cpu 1.20% play 4.005 s"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "motion/modes.h"
#include "motion/motion.h"
#include "platform/pc98.h"
#include "shell/shell.h"
#include "wave/wave.h"

namespace {

double cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
  pc98boot(&argc, argv);
  InitializeGraphics();
  BuildWaveBank();
  cleardevice();
  PaletteSet();
  clrscr();
  DrawGages();

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  PlaySyncPattern(SyncOn, MODE_ON);
  const double play = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;

  clrscr();
  pc98timer(1, nullptr);
  closegraph();
  printf("cpu %.3f%% play %.3f s\n", 100 * cpu / play, play);
  return 0;
}
