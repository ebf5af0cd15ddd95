// main.cpp - quelvorn: three copies of a sheaf of sine-shaped bands, each in
// its own bit plane, sliding sideways along a timeline of phase angles; or,
// with -sync, a SHIFT-key timing test that pulls them together.
#include <cstdio>

#include "measure/measure.h"
#include "motion/motion.h"
#include "platform/pc98.h"
#include "shell/shell.h"
#include "wave/wave.h"

int main(int argc, char* argv[]) {
  pc98boot(&argc, argv);

  int16_t execmode = MODE_HELP;
  int16_t waitflag = 0;
  int16_t interval = -1;
  char* filename = nullptr;
  static const SyncPattern* sp = nullptr;  // held to the program's end, as every block it takes
  ParseArgs(argc, argv, &execmode, &waitflag, &interval, &filename);

  if (execmode == MODE_HELP) {
    PrintHelp();
    return 0;
  }
  if (execmode == MODE_FILE) {
    sp = LoadSyncData(filename, interval);
    if (sp == nullptr) {
      dos_printf("cannot open file '%s'\n", filename);
      fprintf(stderr, "quelvorn: %s: %s\n", filename, LoadSyncError.c_str());
      return 1;
    }
  }

  InitializeGraphics();
  // Everything black while the bank is built, so the preparation is not seen.
  for (int i = 0; i < COLOR_COUNT; ++i) setrgbpalette(i, 0, 0, 0);
  dos_puts("Initializing");

  BuildWaveBank();

  cleardevice();
  PaletteSet();
  clrscr();
  DrawGages();

  if (execmode == MODE_ON) sp = SyncOn;
  if (execmode == MODE_OFF) sp = SyncOff;

  if (execmode == MODE_SYNC) {
    timer_func();
    MeasureSync();
  } else {
    if (waitflag == 1) getch();
    PlaySyncPattern(sp, execmode);
    if (waitflag == 1) getch();
  }

  clrscr();
  pc98timer(1, nullptr);
  closegraph();
  return 0;
}
