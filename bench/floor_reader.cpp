// floor_reader.cpp - the floor for the pattern reader: one pass of getline
// and strtod over the file, each line of two to four numbers kept as the
// program keeps a keyframe, in an array grown by realloc; the count printed.
//   floor_reader FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Keyframe {  // as motion.h's SyncPattern
  int16_t length;
  float p1, p2, p3, x;
};

}  // namespace

int main(int argc, char** argv) {
  FILE* f = argc == 2 ? fopen(argv[1], "r") : nullptr;
  if (!f) return 1;
  Keyframe* frames = nullptr;
  size_t n = 0, cap = 0;
  char* line = nullptr;
  size_t line_cap = 0;
  while (getline(&line, &line_cap, f) >= 0) {
    double v[4] = {};
    int got = 0;
    char* p = line;
    for (; got < 4; ++got) {
      char* end = nullptr;
      v[got] = strtod(p, &end);
      if (end == p) break;
      p = end;
    }
    if (got < 2) continue;
    if (got == 2) v[2] = v[1] / 2;
    if (got <= 3) v[3] = 0;
    if (n == cap) {
      cap = cap ? 2 * cap : 1024;
      frames = static_cast<Keyframe*>(realloc(frames, cap * sizeof *frames));
      if (!frames) return 1;
    }
    frames[n++] = Keyframe{10, float(v[1]), float(v[2]), float(v[3]), float(v[0])};
  }
  fclose(f);
  free(line);
  if (n) frames[n - 1].length = 0;
  printf("%zu\n", n);
  free(frames);
  return 0;
}
