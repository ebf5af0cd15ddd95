// trace.h - a run as the machine showed it, tick by tick, for the log
// (--log) and the plot (--plot): the SHIFT test's marker and rates as the
// text screen shows them, the SHIFT state the program read, and the phase
// each plane shows. Nothing here asks the program anything: it reads the
// frames the run hands it, where the test (measure.h) and the bank
// (wave.h) put things. It is the machine's reader of the program, not part
// of the program, and so is written as the platform is (classes); it lives
// here so that the program and its reader share one layout.
//
// A plane's phase is found by where the band picture stands in it: the
// program leaves the picture in plane 0 as position 0 shows it before it
// first clears the screen (planes_cleared), and position p shows it rotated
// right by p pixels. A phase is p * 360 / 640 degrees, to the pixel
// (0.5625 degrees), unwrapped from tick to tick so that a curve never jumps
// by a turn; the first one lies in (-180, 180].
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/program.h"
#include "platform/machine/machine.h"

namespace pc98 {

class Tracer {
 public:
  // The screen as the program cleared it; the first time, the band picture.
  void planes_cleared(const Screen& screen);
  // The row of tick t, from the screen and the shift-status byte as the
  // program last read it (-1: not yet); without `phases` (the same for
  // every row of a run) none is found, which saves a search of each plane
  // that changed.
  TraceRow row(int64_t t, const Screen& screen, int shift_read, bool phases = true);

 private:
  bool find_position(int plane, const Screen& screen, int* position);

  std::vector<uint8_t> picture_;  // plane 0's band rows as position 0 shows them
  uint64_t plane_seen_[PLANE_COUNT - 1] = {};
  bool position_known_[PLANE_COUNT - 1] = {};
  int position_[PLANE_COUNT - 1] = {};
  bool phase_known_[PLANE_COUNT - 1] = {};
  double phase_[PLANE_COUNT - 1] = {};
  bool filled_before_ = false, any_before_ = false;
};

// What a run of the SHIFT test comes to, from its rows.
struct SyncSummary {
  int64_t rows = 0;      // ticks of the test
  int best10 = -1;       // the best rate shown, in tenths
  int64_t first50 = -1;  // ticks from its start until the rate first showed 50.0% or more; -1: never
  int64_t first90 = -1;
  int64_t matched = 0;  // ticks whose SHIFT agreed with the marker
  int64_t first_tick = 0;

  void add(const TraceRow& r);
  // "SHIFT test: 30.00 s, best 45.6%, 50% after 12.34 s, 90% not reached,
  // 71.2% of ticks matched"
  std::string describe() const;
};

// The run drawn as a picture at its end (plot.cpp).
class RunPlot {
 public:
  virtual ~RunPlot() = default;
  virtual void add(const TraceRow& row) = 0;
  // Draws and writes the picture; false, with the reason, when it cannot.
  virtual bool finish(std::string* why) = 0;
};
// A plot into `file` (.png or .svg, 1200x600); null, with the reason, when
// the file cannot be made.
std::unique_ptr<RunPlot> make_plot(const std::string& file, std::string* why);

// The log's first line and one row of it.
std::string trace_csv_header();
std::string trace_csv_row(const TraceRow& r);

}  // namespace pc98
