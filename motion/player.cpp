// player.cpp - plays a pattern in real time. The tick alone paces it: each
// pass works out from `c` where the pattern stands, so a slow pass shows
// fewer in-between positions, never a slower pattern, and a move that ends
// within one pass is passed over.
#include "motion/modes.h"
#include "motion/motion.h"
#include "platform/pc98.h"
#include "wave/wave.h"

void PlaySyncPattern(const SyncPattern* sp, int16_t execmode) {
  timer_func();
  int32_t length = 0;
  int64_t pos = 0;  // a long file of long moves may pass 2^31 ticks
  int32_t syncc = 0;
  c = 1;  // in place of the tick that the start call counted

  // A pattern without a move shows its only keyframe.
  double p1s = sp[0].p1, p2s = sp[0].p2, p3s = sp[0].p3, xs = sp[0].x;
  double p1e = p1s, p2e = p2s, p3e = p3s, xe = xs;
  double p1 = p1s, p2 = p2s, p3 = p3s, x = xs;

  auto readout = [&] {
    if (execmode != MODE_FILE) {
      const int64_t t = c + pos;
      gotoxy(70, 3);
      cprintf("+%lld:%02lld\n", (long long)(t / 100), (long long)(t % 100));
    } else {
      gotoxy(60, 3);
      cprintf("%+07.3lf:%07.3lf", x, p1);
    }
  };

  for (bool first = true;; first = false) {
    if (!first) pc98wait();
    int32_t k;
    while ((k = c) > length) {
      c -= length;
      pos += length;
      length = sp[syncc].length;
      if (length == 0) {
        DrawSL(0, p1e);
        DrawSL(1, p2e);
        DrawSL(2, p3e);
        readout();
        return;
      }
      p1s = sp[syncc].p1, p2s = sp[syncc].p2, p3s = sp[syncc].p3, xs = sp[syncc].x;
      p1e = sp[syncc + 1].p1, p2e = sp[syncc + 1].p2, p3e = sp[syncc + 1].p3, xe = sp[syncc + 1].x;
      ++syncc;
    }
    p1 = k * (p1e - p1s) / length + p1s;
    p2 = k * (p2e - p2s) / length + p2s;
    p3 = k * (p3e - p3s) / length + p3s;
    x = k * (xe - xs) / length + xs;
    readout();
    DrawSL(0, p1);
    DrawSL(1, p2);
    DrawSL(2, p3);
  }
}
