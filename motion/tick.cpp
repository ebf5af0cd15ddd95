// tick.cpp - the tick routine. It runs every 10 ms (at interrupt level on
// the PC-9801; here between two steps of the program, at its wait points)
// and re-arms the one-shot timer itself, so the chain runs on its own once
// the first call has been made.
#include "motion/motion.h"
#include "platform/pc98.h"

std::atomic<int32_t> c{0};
std::atomic<int32_t> grobal_c{0};

void timer_func() {
  grobal_c.fetch_add(1);
  c.fetch_add(1);
  pc98timer(1, timer_func);
}
