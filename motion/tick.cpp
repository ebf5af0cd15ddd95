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

}  // namespace

void timer_func() {
  ++grobal_c;
  ++c;
  pc98timer(1, timer_func);
}
