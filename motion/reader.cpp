// reader.cpp - pattern files.
//
// Each line is scanned with "%lf %lf %lf %lf": x, p1, then optionally p2 and
// p3. A line is usable when at least two numbers convert; two give
// p2 = p1 / 2 and p3 = 0, three give p3 = 0. Every other line (blank, one
// number, a comment, text) is passed over. Lines are read whole, of any
// length, and the file is read once, so what was counted is what is stored.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "motion/motion.h"

std::string LoadSyncError;

namespace {

constexpr int16_t TOTAL_TICKS = 500;  // a file without -interval lasts about 5 s

// A double as the nearest float; beyond the float range, infinity of its sign.
float to_float(double v) {
  if (std::isnan(v)) return NAN;
  if (v > FLT_MAX) return v >= double(FLT_MAX) + 0.5 * ldexp(1.0, 104) ? INFINITY : FLT_MAX;
  if (v < -FLT_MAX) return v <= -(double(FLT_MAX) + 0.5 * ldexp(1.0, 104)) ? -INFINITY : -FLT_MAX;
  return float(v);
}

// A whole number token as "%lf" reads it: [+-] digits [. digits] [e [+-]
// digits], at least one digit before the exponent. For such tokens strtod
// gives exactly what sscanf gives; anything else goes to sscanf itself.
bool plain_number(const char* p, const char** end) {
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  *end = p;
  return true;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// sscanf(line, "%lf %lf %lf %lf", ...), quicker for lines of plain numbers.
int scan_line(const char* line, double v[4]) {
  const char* p = line;
  int n = 0;
  for (; n < 4; ++n) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    const char* end;
    if (!plain_number(p, &end) || !(is_blank(*end) || *end == '\0')) {
      return sscanf(line, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
    }
    v[n] = strtod(p, nullptr);
    p = end;
  }
  return n == 0 ? -1 : n;
}

}  // namespace

SyncPattern* LoadSyncData(const char* filename, int16_t width) {
  FILE* fp = fopen(filename, "r");
  if (!fp) {
    LoadSyncError = strerror(errno);
    return nullptr;
  }
  std::vector<SyncPattern> frames;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, fp) >= 0) {
    double v[4];
    const int n = scan_line(line, v);
    if (n < 2) continue;
    double x = v[0], y1 = v[1], y2 = v[2], y3 = v[3];
    if (n == 2) y2 = y1 / 2;
    if (n <= 3) y3 = 0;
    frames.push_back(SyncPattern{0, to_float(y1), to_float(y2), to_float(y3), to_float(x)});
  }
  const bool read_error = ferror(fp);
  free(line);
  fclose(fp);
  if (read_error) {
    LoadSyncError = "read error";
    return nullptr;
  }
  if (frames.size() < 2) {
    LoadSyncError = frames.empty() ? "no usable line (a line needs at least two numbers)"
                                   : "only one usable line (a pattern needs at least two)";
    return nullptr;
  }
  if (width < 0) width = int16_t(TOTAL_TICKS / int64_t(frames.size() - 1));

  SyncPattern* sp = new (std::nothrow) SyncPattern[frames.size()];
  if (!sp) {
    LoadSyncError = "out of memory";
    return nullptr;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    sp[i] = frames[i];
    sp[i].length = width;
  }
  sp[frames.size() - 1].length = 0;
  return sp;
}
