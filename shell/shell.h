// shell.h - the program shell: the command line, the usage text and the
// start of graphics.
#pragma once

#include <cstdint>

#include "motion/modes.h"

// Reads the mode options ("-on", "-off", "-sync", "-file NAME") and the
// options "-wait" and "-interval TICKS" from argv[1..argc-1]. Every argument
// is examined in turn, including those that follow "-file" and "-interval";
// the last mode wins; anything else is ignored.
void ParseArgs(int argc, char* argv[], int16_t* execmode, int16_t* waitflag, int16_t* interval, char** filename);

// The usage text, 14 lines on standard output.
void PrintHelp();

// Opens the 640x400 16-colour screen, or reports the failure, waits for a
// key and ends the program with status 1.
void InitializeGraphics();
