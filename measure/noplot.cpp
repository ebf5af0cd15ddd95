// noplot.cpp - the page's build has no plot: it draws its own chart.
#include "measure/trace.h"

namespace pc98 {

bool plot_format_known(const std::string&) { return false; }

std::unique_ptr<RunPlot> make_plot(const std::string& file, std::string* why) {
  *why = file + ": this build makes no plots";
  return nullptr;
}

}  // namespace pc98
