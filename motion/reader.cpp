// reader.cpp - pattern files.
//
// Each line is scanned as "%lf %lf %lf %lf" with decimal numbers only: x, p1,
// then optionally p2 and p3. A line is usable when at least two numbers
// convert; two give p2 = p1 / 2 and p3 = 0, three give p3 = 0. Every other
// line (blank, one number, a comment, text) is passed over. Lines are read
// whole up to 1 MiB; a longer one makes the file unusable, so memory stays
// proportional to the usable lines whatever the file holds. The file is read
// once, so what was counted is what is stored: the keyframes go into blocks
// of memory taken from the system as they come, and each block is handed
// back as soon as it is copied into the pattern, so that a long file's
// keyframes are in memory once (and a block), not twice.
#include <sys/mman.h>

#include <algorithm>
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
constexpr size_t kReadBytes = size_t(1) << 16;
constexpr size_t kBlockFrames = size_t(1) << 16;  // keyframes a block, about 1.3 MB
constexpr size_t kBlockBytes = kBlockFrames * sizeof(SyncPattern);

// Powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactTen = 22;
constexpr uint64_t kMaxExactInt = uint64_t(1) << 53;  // integers a double holds exactly, to here
constexpr int kMaxDigits = 19;                        // significant digits a uint64_t holds

void unmap_block(SyncPattern* block) { munmap(block, kBlockBytes); }
using Block = std::unique_ptr<SyncPattern, void (*)(SyncPattern*)>;

Block new_block() {
  void* p = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<SyncPattern*>(p), unmap_block);
}

// A double as the nearest float; beyond the float range, infinity of its sign.
float to_float(double v) {
  if (std::isnan(v)) return NAN;
  if (v > FLT_MAX) return v >= double(FLT_MAX) + 0.5 * ldexp(1.0, 104) ? INFINITY : FLT_MAX;
  if (v < -FLT_MAX) return v <= -(double(FLT_MAX) + 0.5 * ldexp(1.0, 104)) ? -INFINITY : -FLT_MAX;
  return float(v);
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// One number as the DOS C library's "%lf" read it: [+-] digits [. digits]
// [(e|E) [+-] digits], with at least one digit before the exponent. An
// exponent marker without digits is not part of the number; hexadecimal
// numbers, "inf" and "nan" are no numbers at all. The end of the number,
// or null when none starts at `p`. The value is the nearest double: where
// the digits and the power of ten are exact doubles, one division or
// multiplication rounds it (the usual case); otherwise strtod, on the
// number alone.
const char* decimal_number(const char* p, double* value) {
  const char* const start = p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  uint64_t digits = 0;  // the significant digits, while they fit
  int count = 0, significant = 0, ten = 0;
  for (; is_digit(*p); ++p, ++count)
    if (significant || *p != '0') {
      if (++significant <= kMaxDigits) digits = digits * 10 + uint64_t(*p - '0');
      if (significant > kMaxDigits) ++ten;
    }
  if (*p == '.') {
    ++p;
    for (; is_digit(*p); ++p, ++count)
      if (significant || *p != '0') {
        if (++significant <= kMaxDigits) digits = digits * 10 + uint64_t(*p - '0'), --ten;
      } else {
        --ten;
      }
  }
  if (count == 0) return nullptr;
  const char* end = p;
  bool small_exponent = true;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool minus = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      int e = 0;
      for (; is_digit(*q); ++q)
        if (e < 100000) e = e * 10 + (*q - '0');
      small_exponent = e < 100000;
      ten += minus ? -e : e;
      end = q;
    }
  }
  if (significant <= kMaxDigits && small_exponent && digits <= kMaxExactInt && ten >= -kMaxExactTen &&
      ten <= kMaxExactTen) {
    const double v = ten < 0 ? double(digits) / kExactTens[-ten] : double(digits) * kExactTens[ten];
    *value = negative ? -v : v;
    return end;
  }
  // strtod rounds a decimal number correctly, and overflow gives infinity;
  // it takes no more than the number (what follows is no part of one).
  *value = strtod(start, nullptr);
  return end;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// "%lf %lf %lf %lf": up to four numbers, white space before each; the scan
// ends at the first text that is not a number (the line's end is a NUL).
// How many converted.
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

// A file's lines, read in large pieces, each handed over in place with a
// NUL for its end (LF, or the end of the file).
struct Lines {
  FILE* fp;
  std::vector<char> buffer = std::vector<char>(kReadBytes + 1);
  size_t at = 0, end = 0;
  bool eof = false;
  bool too_long = false;
  int read_errno = 0;
};

// The next line, without its LF. Null at the end of the file, on a read
// error, or when the line is longer than MAX_LINE (then `too_long`); a
// line's length does not count its end, LF or CR LF.
char* next_line(Lines& in) {
  for (;;) {
    char* line = in.buffer.data() + in.at;
    char* lf = static_cast<char*>(memchr(line, '\n', in.end - in.at));
    const size_t length = lf ? size_t(lf - line) : in.end - in.at;
    if (length > MAX_LINE && !(length == MAX_LINE + 1 && line[MAX_LINE] == '\r')) {
      in.too_long = true;
      return nullptr;
    }
    if (lf || (in.eof && length > 0)) {
      line[length] = '\0';
      in.at += length + (lf ? 1 : 0);
      return line;
    }
    if (in.eof) return nullptr;
    // The line so far to the front, and more after it.
    memmove(in.buffer.data(), line, length);
    in.at = 0, in.end = length;
    if (in.buffer.size() < in.end + kReadBytes + 1) in.buffer.resize(in.end + kReadBytes + 1);
    const size_t got = fread(in.buffer.data() + in.end, 1, kReadBytes, in.fp);
    in.end += got;
    if (got == 0) {
      in.eof = true;
      if (ferror(in.fp)) {
        in.read_errno = errno ? errno : EIO;
        return nullptr;
      }
    }
  }
}

SyncPattern* load(const char* filename, int16_t width) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(filename, "r"), fclose);
  FILE* fp = file.get();
  if (!fp) {
    LoadSyncError = strerror(errno);
    return nullptr;
  }
  std::vector<Block> blocks;
  size_t count = 0;
  Lines lines{fp};
  long number = 0;
  while (char* line = next_line(lines)) {
    ++number;
    double v[4];
    const int n = scan_line(line, v);
    if (n < 2) continue;
    double x = v[0], y1 = v[1], y2 = v[2], y3 = v[3];
    if (n == 2) y2 = y1 / 2;
    if (n <= 3) y3 = 0;
    if (count == blocks.size() * kBlockFrames) blocks.push_back(new_block());
    blocks.back().get()[count % kBlockFrames] = SyncPattern{0, to_float(y1), to_float(y2), to_float(y3), to_float(x)};
    ++count;
  }
  file.reset();
  if (lines.too_long) {
    LoadSyncError = "line " + std::to_string(number + 1) + ": line too long (more than 1 MiB)";
    return nullptr;
  }
  if (lines.read_errno) {
    LoadSyncError = std::string("read error: ") + strerror(lines.read_errno);
    return nullptr;
  }
  if (count < 2) {
    LoadSyncError = count == 0 ? "no usable line (a line needs at least two numbers)"
                               : "only one usable line (a pattern needs at least two)";
    return nullptr;
  }
  if (width < 0) width = int16_t(TOTAL_TICKS / int64_t(count - 1));

  // Its pages are taken as they are written, while the blocks go back.
  SyncPattern* sp = new SyncPattern[count];
  for (size_t b = 0; b < blocks.size(); ++b) {
    const size_t first = b * kBlockFrames, n = std::min(kBlockFrames, count - first);
    memcpy(sp + first, blocks[b].get(), n * sizeof(SyncPattern));
    blocks[b].reset();
    for (size_t i = first; i < first + n; ++i) sp[i].length = width;
  }
  sp[count - 1].length = 0;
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
