// sync.cpp - the synchro measurement. A marker alternates between filled
// (hold SHIFT down) and empty (keep it up), each shown for at least 100
// ticks and until the user's SHIFT matches it. Every tick at which SHIFT
// disagrees is a miss; `sync`, an exponential average of the misses with a
// time constant of 1000 ticks, gives the rate 100 - 100 * sync and pulls the
// three bands together as it falls.
#include "measure/measure.h"
#include "motion/motion.h"
#include "platform/pc98.h"
#include "wave/wave.h"

namespace {

constexpr int32_t MARKER_TICKS = 100;
constexpr double NEW_WEIGHT = 0.001;
constexpr double OLD_WEIGHT = 0.999;
constexpr double BASE_PHASE = -80.0;
constexpr double LAG_PLANE1 = 180.0;
constexpr double LAG_PLANE2 = 100.0;

// The tick counter wraps after 2^31 ticks (about 248 days); ticks are
// compared by their difference, taken modulo 2^32, as the 32-bit long of the
// DOS program wrapped.
inline bool before(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)) < 0; }
inline int32_t later(int32_t t, int32_t ticks) { return int32_t(uint32_t(t) + uint32_t(ticks)); }

}  // namespace

void MeasureSync() {
  int comp = 1;
  int xored;
  double sync = 1.0;
  double peak = 1.0;
  int32_t cur = grobal_c;
  int32_t tag;
  bool first = true;

  while (!kbhit()) {
    gotoxy(MARKER_X, MARKER_Y);
    cprintf("%s", comp == 1 ? FILLED : EMPTY);
    tag = later(grobal_c, MARKER_TICKS);
    xored = 1;
    while (before(grobal_c, tag) || xored == 1) {
      if (!first) pc98wait();
      first = false;
      if (kbhit()) {
        getch();
        return;
      }
      xored = (peekb(SEG_BIOS, OFF_SHIFT_STATUS) & 1) ^ comp;
      while (before(cur, grobal_c)) {
        sync = xored * NEW_WEIGHT + sync * OLD_WEIGHT;
        cur = later(cur, 1);
      }
      if (peak > sync) {
        peak = sync;
        gotoxy(PEAK_X, PEAK_Y);
        cprintf("peak:% 5.1f%%", 100.0 - sync * 100.0);
      }
      gotoxy(RATE_X, RATE_Y);
      cprintf("% 5.1f%%", 100.0 - sync * 100.0);
      DrawSL(0, BASE_PHASE);
      DrawSL(1, BASE_PHASE - sync * LAG_PLANE1);
      DrawSL(2, BASE_PHASE - sync * LAG_PLANE2);
    }
    comp = comp ^ 1;
  }
  getch();
}
