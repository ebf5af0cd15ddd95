// floor_sleeper.cpp - the floor for an idle program on a 10 ms tick: it
// wakes at every tick, on an absolute deadline, and does nothing else, until
// it is ended by a signal.
#include <time.h>

#include <cstdint>

int main() {
  constexpr int64_t kTickNs = 10000000;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    const int64_t ns = next.tv_nsec + kTickNs;
    next.tv_sec += time_t(ns / 1000000000), next.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
  }
}
