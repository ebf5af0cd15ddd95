// args.cpp - the command line.
#include <cctype>
#include <cstring>

#include "shell/shell.h"

namespace {

// The value of "-interval": leading white space, an optional sign, decimal
// digits up to the first other character (0 when there are none), kept
// modulo 65536 as a 16-bit int, as the DOS C library's atoi gives it.
int16_t atoi16(const char* s) {
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint16_t v = 0;
  for (; isdigit(static_cast<unsigned char>(*s)); ++s) v = uint16_t(v * 10u + unsigned(*s - '0'));
  if (negative) v = uint16_t(-v);
  return int16_t(v);
}

}  // namespace

void ParseArgs(int argc, char* argv[], int16_t* execmode, int16_t* waitflag, int16_t* interval, char** filename) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "-wait") == 0) {
      *waitflag = 1;
    } else if (strcmp(a, "-on") == 0) {
      *execmode = MODE_ON;
    } else if (strcmp(a, "-off") == 0) {
      *execmode = MODE_OFF;
    } else if (strcmp(a, "-sync") == 0) {
      *execmode = MODE_SYNC;
    } else if (strcmp(a, "-file") == 0) {
      if (i + 1 < argc) {
        *execmode = MODE_FILE;
        *filename = argv[i + 1];
      }
    } else if (strcmp(a, "-interval") == 0) {
      if (i + 1 < argc) {
        *interval = atoi16(argv[i + 1]);
        if (*interval == 0) *interval = -1;
      }
    }
  }
}
