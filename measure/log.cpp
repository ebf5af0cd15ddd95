// log.cpp - the run's trace as an observer: the SHIFT test's log (--log
// FILE.csv, one row a tick of the test, written whole or not at all), the
// plot (--plot) and the summary of a SHIFT test at the end.
#include <cerrno>
#include <cstdio>

#include "measure/trace.h"
#include "platform/outputs/outfile.h"
#include "platform/process/process.h"

namespace pc98 {

namespace {

class Trace final : public ScreenObserver {
 public:
  Trace(std::unique_ptr<RunPlot> plot, std::unique_ptr<TraceListener> listener)
      : plot_(std::move(plot)), listener_(std::move(listener)) {}
  ~Trace() override { out_.abandon(); }

  bool open(const std::string& file, std::string* why) {
    if (file.empty()) return true;
    if (!out_.open(file, why)) return false;
    logging_ = true;
    const std::string header = trace_csv_header();
    out_.write(header.data(), header.size());
    return true;
  }

  void tick(int64_t t, const ScreenFrame& frame) override {
    if (ended_) return;
    // The phases only where they are written: the page's live chart needs none.
    const TraceRow row = tracer_.row(t, frame.screen(), frame.shift_read(), logging_ || plot_);
    if (plot_) plot_->add(row);
    if (!row.sync_test) return;
    summary_.add(row);
    if (listener_) listener_->row(row);
    if (logging_) {
      const std::string line = trace_csv_row(row);
      out_.write(line.data(), line.size());
    }
  }
  void planes_cleared(const ScreenFrame& frame) override { tracer_.planes_cleared(frame.screen()); }
  void text_cleared(const ScreenFrame&) override {}
  void run_ended(RunEnd how, const ScreenFrame*) override {
    if (ended_) return;
    ended_ = true;
    if (how == RunEnd::NO_GRAPHICS) {
      if (logging_) report(out_.target() + " not written: the run showed no graphics");
      if (plot_) report("the plot not made: the run showed no graphics");
      out_.abandon();
      return;
    }
    std::string why;
    if (logging_ && !out_.commit(&why)) report(why + ": the log could not be written in full");
    if (plot_ && !plot_->finish(&why)) report(why);
    if (summary_.rows > 0 && listener_) listener_->summary(summary_.describe());
  }

 private:
  static void report(const std::string& what) {
    fprintf(stderr, "quelvorn: %s\n", what.c_str());
    note_output_failure();
  }

  Tracer tracer_;
  SyncSummary summary_;
  OutFile out_;
  bool logging_ = false, ended_ = false;
  std::unique_ptr<RunPlot> plot_;
  std::unique_ptr<TraceListener> listener_;
};

}  // namespace

std::unique_ptr<ScreenObserver> make_trace(const std::string& log, const std::string& plot,
                                           std::unique_ptr<TraceListener> listener, std::string* why) {
  std::unique_ptr<RunPlot> picture;
  if (!plot.empty() && !(picture = make_plot(plot, why))) {
    *why = "--plot " + *why;
    return nullptr;
  }
  auto t = std::make_unique<Trace>(std::move(picture), std::move(listener));
  if (!t->open(log, why)) {
    *why = "--log " + *why;
    return nullptr;
  }
  return t;
}

}  // namespace pc98
