// measure.h - the -sync SHIFT-key test, and where it shows itself on the
// text screen (the trace reads it there).
#pragma once

// Runs until a key is pressed, and consumes that key. The tick must be
// running.
void MeasureSync();

// Text positions as gotoxy takes them (column, row; 1-based).
constexpr int MARKER_X = 65, MARKER_Y = 3;  // the marker: FILLED or EMPTY
constexpr int RATE_X = 70, RATE_Y = 3;      // the synchro rate, "% 5.1f%%"
constexpr int PEAK_X = 65, PEAK_Y = 2;      // the best rate, "peak:% 5.1f%%"

inline constexpr char FILLED[] = "\x81\xa1";  // ■: hold SHIFT down
inline constexpr char EMPTY[] = "\x81\xa0";   // □: keep it up
