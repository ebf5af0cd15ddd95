// trace.cpp - the run as the machine showed it.
#include "measure/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "measure/measure.h"
#include "wave/wave.h"

namespace pc98 {

namespace {

// Where the band picture stands: the rows the scroller loads.
constexpr int kTop = BANK_TOP, kRows = BANK_ROWS;
constexpr int kTestRow = SCREEN_H / 2 - BANK_TOP;  // through the middle of every band
constexpr double kDegreesPerPixel = 360.0 / SCREEN_W;

// The SHIFT test's text, 0-based: the marker, the rate, and the best rate
// after "peak:".
constexpr int kMarkerRow = MARKER_Y - 1, kMarkerCol = MARKER_X - 1, kRateRow = RATE_Y - 1, kRateCol = RATE_X - 1;
constexpr int kPeakRow = PEAK_Y - 1, kPeakCol = PEAK_X - 1;

// A double-byte Shift-JIS character as the text screen holds it.
constexpr uint16_t code_of(const char (&sjis)[3]) { return uint16_t(uint8_t(sjis[0]) << 8 | uint8_t(sjis[1])); }
constexpr uint16_t kFilled = code_of(FILLED), kEmpty = code_of(EMPTY);

// Row `row` of 80 bytes rotated right by `p` pixels (0..639) into `out`.
void rotate_right(const uint8_t* row, int p, uint8_t* out) {
  const int q = p / 8, b = p % 8;
  for (int i = 0; i < ROW_BYTES; ++i) {
    // Output byte i takes the pixels of source pixels 8i - p ... 8i - p + 7.
    const uint8_t hi = row[(i - q + ROW_BYTES) % ROW_BYTES];
    const uint8_t lo = row[(i - q - 1 + 2 * ROW_BYTES) % ROW_BYTES];
    out[i] = b ? uint8_t(hi >> b | lo << (8 - b)) : hi;
  }
}

// The number a text field shows, up to its "%": "12.3", or "" for none.
std::string field(const TextCell* row, int col) {
  std::string s;
  for (int c = col; c < TEXT_COLS && row[c].code != '%'; ++c)
    if (row[c].half == 0 && row[c].code < 0x80) s += char(row[c].code);
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// "12.3" as 123; -1 for anything that is not such a number.
int tenths(const std::string& s) {
  int whole = 0, frac = 0;
  char dot = 0;
  int used = 0;
  if (sscanf(s.c_str(), "%d%c%1d%n", &whole, &dot, &frac, &used) != 3 || dot != '.' || size_t(used) != s.size())
    return -1;
  return whole * 10 + frac;
}

}  // namespace

void Tracer::planes_cleared(const Screen& screen) {
  if (!picture_.empty()) return;
  const uint8_t* rows = screen.vram[0] + kTop * ROW_BYTES;
  if (std::all_of(rows, rows + kRows * ROW_BYTES, [](uint8_t b) { return b == 0; })) return;
  picture_.assign(rows, rows + kRows * ROW_BYTES);
}

bool Tracer::find_position(int plane, const Screen& screen, int* position) {
  if (picture_.empty()) return false;
  const uint8_t* rows = screen.vram[plane] + kTop * ROW_BYTES;
  const uint8_t* test = &picture_[kTestRow * ROW_BYTES];
  uint8_t rotated[ROW_BYTES];
  for (int p = 0; p < SCREEN_W; ++p) {
    rotate_right(test, p, rotated);
    if (memcmp(rotated, rows + kTestRow * ROW_BYTES, ROW_BYTES) != 0) continue;
    bool all = true;
    for (int y = 0; y < kRows && all; ++y) {
      rotate_right(&picture_[size_t(y) * ROW_BYTES], p, rotated);
      all = memcmp(rotated, rows + y * ROW_BYTES, ROW_BYTES) == 0;
    }
    if (all) {
      *position = p;
      return true;
    }
  }
  return false;
}

TraceRow Tracer::row(int64_t t, const Screen& s, int shift_read, bool phases) {
  TraceRow r;
  r.tick = t;
  for (int k = 0; k < PLANE_COUNT - 1 && phases; ++k) {
    if (s.plane_version[k] != plane_seen_[k]) {
      plane_seen_[k] = s.plane_version[k];
      position_known_[k] = find_position(k, s, &position_[k]);
    }
    if (!position_known_[k]) {
      phase_known_[k] = false;
      continue;
    }
    double a = position_[k] * kDegreesPerPixel;
    if (phase_known_[k]) {
      a += 360.0 * std::round((phase_[k] - a) / 360.0);  // the turn nearest the last
    } else if (a > 180.0) {
      a -= 360.0;
    }
    phase_[k] = a, phase_known_[k] = true;
    r.phase[k] = a, r.phase_known[k] = true;
  }
  const TextCell& marker = s.text[kMarkerRow][kMarkerCol];
  r.sync_test = marker.half == 1 && (marker.code == kFilled || marker.code == kEmpty);
  if (!r.sync_test) {
    any_before_ = false;
    return r;
  }
  r.filled = marker.code == kFilled;
  r.shift_down = shift_read >= 0 && (shift_read & 1);
  // The pass compared SHIFT with the marker shown before it; a marker that
  // changes is shown after the pass that ended the last one.
  const bool compared = any_before_ ? filled_before_ : r.filled;
  r.matched = r.shift_down == compared;
  filled_before_ = r.filled, any_before_ = true;
  r.rate = field(s.text[kRateRow], kRateCol);
  r.rate10 = tenths(r.rate);
  const TextCell* peak = s.text[kPeakRow];
  if (peak[kPeakCol].code == 'p' && field(peak, kPeakCol).rfind("peak:", 0) == 0) {
    r.best = field(peak, kPeakCol + 5);
    r.best10 = tenths(r.best);
  }
  return r;
}

void SyncSummary::add(const TraceRow& r) {
  if (!r.sync_test) return;
  if (rows == 0) first_tick = r.tick;
  ++rows;
  matched += r.matched;
  best10 = std::max({best10, r.best10, r.rate10});
  if (first50 < 0 && r.rate10 >= 500) first50 = r.tick - first_tick;
  if (first90 < 0 && r.rate10 >= 900) first90 = r.tick - first_tick;
}

std::string SyncSummary::describe() const {
  char text[256];
  auto when = [](int64_t ticks, char* buf, size_t n) {
    if (ticks < 0)
      snprintf(buf, n, "not reached");
    else
      snprintf(buf, n, "after %lld.%02lld s", (long long)(ticks / 100), (long long)(ticks % 100));
  };
  char at50[48], at90[48];
  when(first50, at50, sizeof at50);
  when(first90, at90, sizeof at90);
  snprintf(text, sizeof text, "SHIFT test: %lld.%02lld s, best %d.%d%%, 50%% %s, 90%% %s, %.1f%% of ticks matched",
           (long long)(rows / 100), (long long)(rows % 100), std::max(best10, 0) / 10, std::max(best10, 0) % 10, at50,
           at90, rows ? 100.0 * double(matched) / double(rows) : 0.0);
  return text;
}

std::string trace_csv_header() { return "tick,time_s,shift,marker,rate,best,phase0,phase1,phase2\n"; }

std::string trace_csv_row(const TraceRow& r) {
  char text[256];
  int n = snprintf(text, sizeof text, "%lld,%lld.%02lld,%s,%s,%s,%s", (long long)r.tick, (long long)(r.tick / 100),
                   (long long)(r.tick % 100), r.shift_down ? "down" : "up", r.filled ? "filled" : "empty",
                   r.rate.c_str(), r.best.c_str());
  for (int k = 0; k < PLANE_COUNT - 1; ++k)
    n += r.phase_known[k] ? snprintf(text + n, sizeof text - size_t(n), ",%.4f", r.phase[k])
                          : snprintf(text + n, sizeof text - size_t(n), ",");
  return std::string(text, size_t(n)) + "\n";
}

}  // namespace pc98
