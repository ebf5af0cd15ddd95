// motion.h - the 10 ms tick, the keyframe timelines, the pattern file reader
// and the player that turns elapsed ticks into three phase angles.
#pragma once

#include <cstdint>
#include <string>

// Tick counters, incremented by the tick routine, which comes between two
// steps of the program as the PC-9801's interrupt did. `c` is the player's
// clock, which the player also reduces; `grobal_c` only ever grows. The
// tick runs only at the program's wait points, on its own thread, so every
// read, increment and subtraction is one indivisible step.
extern int32_t c;
extern int32_t grobal_c;

// One tick: both counters up by one, then the next tick asked for.
void timer_func();

// One keyframe. A move of `length` ticks runs from this record to the next;
// the first record with `length` 0 is the last keyframe of the pattern.
struct SyncPattern {
  int16_t length;
  float p1, p2, p3;  // phases of planes 0, 1, 2, in degrees
  float x;           // a free value, shown while a file plays
};

extern const SyncPattern SyncOn[];
extern const SyncPattern SyncOff[];

// Reads a pattern file: one keyframe per line of two to four numbers
// (x, p1, p2, p3). Every move lasts `width` ticks; a negative `width`
// spreads the file over 500 ticks. Null when the file cannot be used; then
// `LoadSyncError` says why.
SyncPattern* LoadSyncData(const char* filename, int16_t width);
extern std::string LoadSyncError;

// Plays a pattern to its last keyframe; `execmode` 4 (a file) shows the
// value read-out, any other mode the elapsed time.
void PlaySyncPattern(const SyncPattern* sp, int16_t execmode);
