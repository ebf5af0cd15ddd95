// libFuzzer target: any bytes as a pattern file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "motion/motion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quelvorn-fuzz-" + std::to_string(getpid()) + ".txt";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const int16_t width = size > 0 ? int16_t(data[0] % 4 == 0 ? 0 : (data[0] % 4 == 1 ? -1 : data[0])) : -1;
  SyncPattern* sp = LoadSyncData(path.c_str(), width);
  if (sp) {
    // The pattern ends at a record of length 0, and every record before it
    // has the same length.
    int16_t first = sp[0].length;
    size_t i = 0;
    while (sp[i].length != 0) {
      if (sp[i].length != first) __builtin_trap();
      ++i;
    }
    delete[] sp;
  }
  return 0;
}
