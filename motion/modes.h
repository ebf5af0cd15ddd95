// modes.h - the run modes that the command line chooses.
#pragma once

#include <cstdint>

constexpr int16_t MODE_HELP = 0;  // no mode: the usage text
constexpr int16_t MODE_ON = 1;    // -on: SyncOn
constexpr int16_t MODE_OFF = 2;   // -off: SyncOff
constexpr int16_t MODE_SYNC = 3;  // -sync: the SHIFT-key test
constexpr int16_t MODE_FILE = 4;  // -file: a pattern file, with the value read-out
