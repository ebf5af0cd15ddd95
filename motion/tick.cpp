// tick.cpp - the tick routine. It runs every 10 ms (at interrupt level on
// the PC-9801; here between two steps of the program, at its wait points)
// and re-arms the one-shot timer itself, so the chain runs on its own once
// the first call has been made.
#include "motion/motion.h"
#include "platform/pc98.h"

int32_t c = 0;
int32_t grobal_c = 0;

namespace {

const int kLoaded = pc98_at_load([] { c = grobal_c = 0; });

// The counters wrap as the DOS program's did, without a jump (in unsigned
// arithmetic: a signed overflow would be undefined here).
inline int32_t next(int32_t v) { return int32_t(uint32_t(v) + 1u); }

}  // namespace

void timer_func() {
  grobal_c = next(grobal_c);
  c = next(c);
  pc98timer(1, timer_func);
}
