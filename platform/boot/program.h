// program.h - what start-up takes from the program's side: the readers of
// its screen that know where the program puts things (the SHIFT test's
// marker and rates, the band's rows). They are defined beside the program
// (measure/), in its own terms; start-up asks for them only as the user
// asked (--log, --plot, the page's chart) and hands them to the run as
// observers, which see nothing but the frames they are handed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc98.h"
#include "platform/run/frontend.h"

namespace pc98 {

// One tick of a run as the screen showed it.
struct TraceRow {
  int64_t tick = 0;
  bool sync_test = false;       // the screen shows the SHIFT test's marker
  bool shift_down = false;      // as the program last read it
  bool filled = false;          // the marker
  bool matched = false;         // SHIFT agreed with the marker the pass compared it with
  std::string rate, best;       // as the screen shows them ("12.3"); best "" until shown
  int rate10 = 0, best10 = -1;  // the same in tenths of a percent; -1: not shown
  bool phase_known[PLANE_COUNT - 1] = {};
  double phase[PLANE_COUNT - 1] = {};  // degrees, planes 0 to 2
};

// What the trace tells as it goes (the page's live chart) and at the end
// (the summary of a SHIFT test).
struct TraceListener {
  virtual ~TraceListener() = default;
  virtual void row(const TraceRow& row) { (void)row; }
  virtual void summary(const std::string& text) = 0;
};

// True for a file name ending in .png or .svg, the formats of the plot.
bool plot_format_known(const std::string& file);

// The run's trace: the log of the SHIFT test into `log` (a .csv, or "" for
// none), a picture of the run at its end into `plot` (.png or .svg, 1200x600,
// or "" for none), and the summary of a SHIFT test told to `listener`. Null,
// with a reason beginning with the option ("--log ...", "--plot ..."), when
// the log or the plot cannot be made.
std::unique_ptr<ScreenObserver> make_trace(const std::string& log, const std::string& plot,
                                           std::unique_ptr<TraceListener> listener, std::string* why);

}  // namespace pc98
