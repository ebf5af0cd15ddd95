// reader.cpp - pattern files.
//
// Each line is scanned as "%lf %lf %lf %lf" with decimal numbers only: x, p1,
// then optionally p2 and p3. A line is usable when at least two numbers
// convert; two give p2 = p1 / 2 and p3 = 0, three give p3 = 0. Every other
// line (blank, one number, a comment, text) is passed over. Lines are read
// whole up to 1 MiB; a longer one makes the file unusable, so memory stays
// proportional to the usable lines whatever the file holds. The file is read
// once, so what was counted is what is stored.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "motion/motion.h"
#include "platform/pc98.h"

std::string LoadSyncError;

namespace {

const int kLoaded = pc98_at_load([] { LoadSyncError.clear(); });

}  // namespace

namespace {

constexpr int16_t TOTAL_TICKS = 500;          // a file without -interval lasts about 5 s
constexpr size_t MAX_LINE = size_t(1) << 20;  // longer lines make a file unusable

// A double as the nearest float; beyond the float range, infinity of its sign.
float to_float(double v) {
  if (std::isnan(v)) return NAN;
  if (v > FLT_MAX) return v >= double(FLT_MAX) + 0.5 * ldexp(1.0, 104) ? INFINITY : FLT_MAX;
  if (v < -FLT_MAX) return v <= -(double(FLT_MAX) + 0.5 * ldexp(1.0, 104)) ? -INFINITY : -FLT_MAX;
  return float(v);
}

// One number as the DOS C library's "%lf" read it: [+-] digits [. digits]
// [(e|E) [+-] digits], with at least one digit before the exponent. An
// exponent marker without digits is not part of the number; hexadecimal
// numbers, "inf" and "nan" are no numbers at all. The end of the number,
// or null when none starts at `p`.
const char* decimal_number(const char* p, double* value) {
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return nullptr;
  const char* end = p;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      end = q;
    }
  }
  // strtod rounds a plain decimal token correctly; overflow gives infinity.
  *value = strtod(std::string(start, end).c_str(), nullptr);
  return end;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// "%lf %lf %lf %lf": up to four numbers, white space before each; the scan
// ends at the first text that is not a number. How many converted.
int scan_line(const char* p, double v[4]) {
  int n = 0;
  for (; n < 4; ++n) {
    while (is_blank(*p)) ++p;
    const char* end = decimal_number(p, &v[n]);
    if (!end) break;
    p = end;
  }
  return n;
}

// The next line, without its line end. False at the end of the file, on a
// read error, or when the line is longer than MAX_LINE (then `too_long`);
// a line's length does not count its end, LF or CR LF.
bool read_line(FILE* fp, std::string* line, bool* too_long) {
  line->clear();
  const auto fits = [&] { return line->size() <= MAX_LINE || (line->size() == MAX_LINE + 1 && line->back() == '\r'); };
  int ch;
  while ((ch = getc_unlocked(fp)) != EOF && ch != '\n') {
    if (line->size() > MAX_LINE) {  // a character after what may still be a CR
      *too_long = true;
      return false;
    }
    line->push_back(char(ch));
  }
  if (!fits()) {
    *too_long = true;
    return false;
  }
  return ch == '\n' || (!line->empty() && !ferror(fp));
}

SyncPattern* load(const char* filename, int16_t width) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(filename, "r"), fclose);
  FILE* fp = file.get();
  if (!fp) {
    LoadSyncError = strerror(errno);
    return nullptr;
  }
  std::vector<SyncPattern> frames;
  std::string line;
  bool too_long = false;
  long number = 0;
  while (read_line(fp, &line, &too_long)) {
    ++number;
    double v[4];
    const int n = scan_line(line.c_str(), v);
    if (n < 2) continue;
    double x = v[0], y1 = v[1], y2 = v[2], y3 = v[3];
    if (n == 2) y2 = y1 / 2;
    if (n <= 3) y3 = 0;
    frames.push_back(SyncPattern{0, to_float(y1), to_float(y2), to_float(y3), to_float(x)});
  }
  const int read_errno = ferror(fp) ? errno : 0;
  file.reset();
  if (too_long) {
    LoadSyncError = "line " + std::to_string(number + 1) + ": line too long (more than 1 MiB)";
    return nullptr;
  }
  if (read_errno) {
    LoadSyncError = std::string("read error: ") + strerror(read_errno);
    return nullptr;
  }
  if (frames.size() < 2) {
    LoadSyncError = frames.empty() ? "no usable line (a line needs at least two numbers)"
                                   : "only one usable line (a pattern needs at least two)";
    return nullptr;
  }
  if (width < 0) width = int16_t(TOTAL_TICKS / int64_t(frames.size() - 1));

  SyncPattern* sp = new SyncPattern[frames.size()];
  for (size_t i = 0; i < frames.size(); ++i) {
    sp[i] = frames[i];
    sp[i].length = width;
  }
  sp[frames.size() - 1].length = 0;
  return sp;
}

}  // namespace

SyncPattern* LoadSyncData(const char* filename, int16_t width) {
  // A file of more usable lines than memory holds is unusable too.
  try {
    return load(filename, width);
  } catch (const std::bad_alloc&) {
    LoadSyncError = "out of memory";
    return nullptr;
  }
}
