// read_pattern.cpp - the program's pattern reader (LoadSyncData) over one
// file, once; the number of keyframes printed. Beside floor_reader.
//   read_pattern FILE
#include <cstdio>
#include <memory>

#include "motion/motion.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::unique_ptr<SyncPattern[]> sp(LoadSyncData(argv[1], -1));
  if (!sp) {
    fprintf(stderr, "read_pattern: %s\n", LoadSyncError.c_str());
    return 1;
  }
  size_t n = 1;
  while (sp[n - 1].length != 0) ++n;
  printf("%zu\n", n);
  return 0;
}
