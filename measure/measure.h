// measure.h - the -sync SHIFT-key test.
#pragma once

// Runs until a key is pressed, and consumes that key. The tick must be
// running.
void MeasureSync();
