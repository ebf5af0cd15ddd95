// plot.cpp - a picture of the run (--plot FILE.png or FILE.svg), drawn
// with cairo at 1200x600 when the run ends.
//
// For the SHIFT test: the synchro rate and the best rate against time in
// seconds, and below them two strips, the marker and SHIFT, as a timing
// diagram (a SHIFT that misses a change shows as a gap between the strips).
// For the other modes: the phase of each plane against time, in the colour
// of its band.
//
// The run is kept in at most kBuckets spans of time, each a tick while the
// run is short; a longer run doubles their length as it goes, so memory
// stays bounded however long it lasts. A span that holds several ticks
// draws the lowest and highest value it saw.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "measure/trace.h"
#include "platform/outputs/outfile.h"
#include "platform/outputs/outputs.h"

namespace pc98 {

namespace {

constexpr int kW = 1200, kH = 600;
constexpr size_t kBuckets = 4096;
constexpr int kSeries = 5;  // rate, best, phases of planes 0, 1, 2
constexpr double kLeft = 90, kRight = kW - 30, kTop = 50;

struct Bucket {
  int64_t t0 = 0, t1 = 0;  // the ticks it spans
  int ticks = 0;
  int sync = 0, filled = 0, down = 0;  // ticks of the SHIFT test, with the marker filled, with SHIFT down
  bool known[kSeries] = {};
  double lo[kSeries] = {}, hi[kSeries] = {}, last[kSeries] = {};

  void add(int s, double v) {
    if (!known[s]) lo[s] = hi[s] = v, known[s] = true;
    lo[s] = std::min(lo[s], v), hi[s] = std::max(hi[s], v), last[s] = v;
  }
  void merge(const Bucket& b) {
    t1 = b.t1, ticks += b.ticks, sync += b.sync, filled += b.filled, down += b.down;
    for (int s = 0; s < kSeries; ++s) {
      if (!b.known[s]) continue;
      if (!known[s]) lo[s] = b.lo[s], hi[s] = b.hi[s], known[s] = true;
      lo[s] = std::min(lo[s], b.lo[s]), hi[s] = std::max(hi[s], b.hi[s]), last[s] = b.last[s];
    }
  }
};

cairo_status_t to_file(void* closure, const unsigned char* data, unsigned int n) {
  return static_cast<OutFile*>(closure)->write(data, n) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

class Plot final : public RunPlot {
 public:
  bool open(const std::string& file, std::string* why) {
    svg_ = ends_with(file, ".svg");
    return out_.open(file, why);
  }

  void add(const TraceRow& r) override {
    if (buckets_.empty() || buckets_.back().ticks >= span_) {
      if (buckets_.size() == kBuckets) halve();
      buckets_.push_back(Bucket{r.tick, r.tick});
    }
    Bucket& b = buckets_.back();
    b.t1 = r.tick, ++b.ticks;
    if (r.sync_test) {
      ++b.sync, b.filled += r.filled, b.down += r.shift_down;
      if (r.rate10 >= 0) b.add(0, r.rate10 / 10.0);
      b.add(1, r.best10 >= 0 ? r.best10 / 10.0 : 0.0);
    }
    for (int k = 0; k < PLANE_COUNT - 1; ++k)
      if (r.phase_known[k]) b.add(2 + k, r.phase[k]);
  }

  bool finish(std::string* why) override {
    cairo_surface_t* surface = svg_ ? cairo_svg_surface_create_for_stream(to_file, &out_, kW, kH)
                                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    if (!svg_ && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
      cairo_surface_write_to_png_stream(surface, to_file, &out_);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) out_.fail(status == CAIRO_STATUS_WRITE_ERROR ? EIO : ENOMEM);
    if (!out_.commit(why)) {
      *why += ": the plot could not be written in full";
      return false;
    }
    return true;
  }

 private:
  // Each pair of spans becomes one of twice the length.
  void halve() {
    std::vector<Bucket> fewer;
    for (size_t i = 0; i < buckets_.size(); i += 2) {
      fewer.push_back(buckets_[i]);
      if (i + 1 < buckets_.size()) fewer.back().merge(buckets_[i + 1]);
    }
    buckets_ = std::move(fewer);
    span_ *= 2;
  }

  // Time across the plot: the ticks of the spans drawn.
  double x_of(int64_t t) const { return kLeft + double(t - t0_) / double(t1_ - t0_) * (kRight - kLeft); }

  static void text(cairo_t* cr, double x, double y, const char* s, double align = 0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - align * e.width, y);
    cairo_show_text(cr, s);
  }

  // The time axis along y, ticks at whole seconds (or steps of them).
  // A line of the value axis's grid across the plot, its value at the left.
  static void grid_line(cairo_t* cr, double y, double value) {
    char label[16];
    snprintf(label, sizeof label, "%g", value);
    y = std::round(y) + 0.5;
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kRight, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text(cr, kLeft - 8, y + 5, label, 1);
  }
  // The value axis's name, upright beside the plot down to `bottom`.
  static void axis_name(cairo_t* cr, double bottom, const char* name) {
    cairo_save(cr);
    cairo_translate(cr, 28, (kTop + bottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, name, 0.5);
    cairo_restore(cr);
  }

  void time_axis(cairo_t* cr, double y) const {
    const int64_t t0 = t0_, t1 = t1_;
    const double seconds = double(t1 - t0) / 100;
    double step = 1;
    for (const double s : {1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0})
      if (seconds / s <= 12) {
        step = s;
        break;
      }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, kLeft, y + 0.5);
    cairo_line_to(cr, kRight, y + 0.5);
    cairo_stroke(cr);
    for (double s = std::ceil(double(t0) / 100 / step) * step; s * 100 <= double(t1) + 1e-9; s += step) {
      const double x = std::round(x_of(int64_t(std::llround(s * 100)))) + 0.5;
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x, y + 5);
      cairo_stroke(cr);
      char label[32];
      snprintf(label, sizeof label, "%g", s);
      text(cr, x, y + 18, label, 0.5);
    }
    text(cr, (kLeft + kRight) / 2, y + 38, "time (s)", 0.5);
  }

  // A series as a line through each span's last value, with the span's
  // lowest and highest where it holds several ticks.
  void curve(cairo_t* cr, int s, double (Plot::*y_of)(double) const) const {
    bool started = false;
    for (const Bucket& b : buckets_) {
      if (!b.known[s]) {
        started = false;
        continue;
      }
      const double x = x_of(b.t1), y = (this->*y_of)(b.last[s]);
      if (b.lo[s] != b.hi[s]) {
        cairo_move_to(cr, x, (this->*y_of)(b.lo[s]));
        cairo_line_to(cr, x, (this->*y_of)(b.hi[s]));
        cairo_move_to(cr, x, y);
      }
      if (started)
        cairo_line_to(cr, x, y);
      else
        cairo_move_to(cr, x, y);
      started = true;
    }
    cairo_stroke(cr);
  }

  double rate_y(double v) const { return kRateBottom - v / 100 * (kRateBottom - kTop); }
  double phase_y(double v) const {
    return kPhaseBottom - (v - phase_lo_) / (phase_hi_ - phase_lo_) * (kPhaseBottom - kTop);
  }

  // A strip: high where the share of ticks is all, low where none, both
  // where a span holds both.
  void strip(cairo_t* cr, double top, const char* name, int Bucket::*count) const {
    const double high = top, low = top + 24;
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text(cr, kLeft - 8, low, name, 1);
    cairo_set_line_width(cr, 2);
    bool started = false;
    for (const Bucket& b : buckets_) {
      if (!b.sync) {
        started = false;
        continue;
      }
      const double x0 = x_of(b.t0), x1 = x_of(std::min(b.t1 + 1, t1_));
      const int on = b.*count;
      if (on > 0 && on < b.sync) {
        cairo_stroke(cr);  // the line so far, before the span that holds both
        cairo_rectangle(cr, x0, high, std::max(1.0, x1 - x0), low - high);
        cairo_fill(cr);
        started = false;
        continue;
      }
      const double y = on ? high : low;
      if (started)
        cairo_line_to(cr, x0, y);
      else
        cairo_move_to(cr, x0, y);
      cairo_line_to(cr, x1, y);
      started = true;
    }
    cairo_stroke(cr);
  }

  void draw(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    if (buckets_.empty()) {
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      text(cr, kW / 2.0, kH / 2.0, "the run showed nothing to plot", 0.5);
      return;
    }
    const bool sync = std::any_of(buckets_.begin(), buckets_.end(), [](const Bucket& b) { return b.sync > 0; });
    // The SHIFT test's spans, or every one.
    t0_ = buckets_.back().t1, t1_ = buckets_.front().t0;
    for (const Bucket& b : buckets_)
      if (!sync || b.sync) t0_ = std::min(t0_, b.t0), t1_ = std::max(t1_, b.t1);
    t1_ = std::max(t1_, t0_ + 1);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 18);
    text(cr, kLeft, 30, sync ? "quelvorn -sync: the synchro rate" : "quelvorn: the phase of each band");
    cairo_set_font_size(cr, 14);
    if (sync) {
      // The rate's grid and axis, 0 to 100%.
      for (int v = 0; v <= 100; v += 20) grid_line(cr, rate_y(v), v);
      axis_name(cr, kRateBottom, "synchro rate (%)");
      cairo_set_line_width(cr, 1.5);
      cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
      const double dash[] = {6, 4};
      cairo_set_dash(cr, dash, 2, 0);
      curve(cr, 1, &Plot::rate_y);
      cairo_set_dash(cr, nullptr, 0, 0);
      cairo_set_line_width(cr, 2);
      cairo_set_source_rgb(cr, 0.0, 0.4, 0.8);
      curve(cr, 0, &Plot::rate_y);
      // The legend.
      cairo_set_source_rgb(cr, 0.0, 0.4, 0.8);
      text(cr, kRight, 30, "synchro rate", 1);
      cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
      text(cr, kRight - 130, 30, "best rate (dashed)", 1);
      strip(cr, kRateBottom + 24, "marker", &Bucket::filled);
      strip(cr, kRateBottom + 64, "SHIFT", &Bucket::down);
      time_axis(cr, kRateBottom + 104);
      return;
    }
    // The phases' range, to whole 45 degrees.
    phase_lo_ = 1e300, phase_hi_ = -1e300;
    for (const Bucket& b : buckets_)
      for (int s = 2; s < kSeries; ++s)
        if (b.known[s]) phase_lo_ = std::min(phase_lo_, b.lo[s]), phase_hi_ = std::max(phase_hi_, b.hi[s]);
    if (phase_lo_ > phase_hi_) phase_lo_ = -180, phase_hi_ = 180;
    phase_lo_ = std::floor(phase_lo_ / 45) * 45, phase_hi_ = std::ceil(phase_hi_ / 45) * 45;
    if (phase_hi_ - phase_lo_ < 45) phase_hi_ = phase_lo_ + 45;
    const double step = phase_hi_ - phase_lo_ > 720 ? 180 : phase_hi_ - phase_lo_ > 270 ? 90 : 45;
    for (double v = phase_lo_; v <= phase_hi_ + 1e-9; v += step) grid_line(cr, phase_y(v), v);
    axis_name(cr, kPhaseBottom, "phase (degrees)");
    // The bands' colours: dark red, red and blue.
    const double colors[3][3] = {{0.6, 0.0, 0.1}, {0.9, 0.2, 0.3}, {0.0, 0.0, 0.9}};
    const char* names[3] = {"plane 0", "plane 1", "plane 2"};
    cairo_set_line_width(cr, 2);
    for (int k = 0; k < 3; ++k) {
      cairo_set_source_rgb(cr, colors[k][0], colors[k][1], colors[k][2]);
      curve(cr, 2 + k, &Plot::phase_y);
      text(cr, kRight - 90.0 * (2 - k), 30, names[k], 1);
    }
    time_axis(cr, kPhaseBottom + 10);
  }

  static constexpr double kRateBottom = 400, kPhaseBottom = 520;
  OutFile out_;
  bool svg_ = false;
  std::vector<Bucket> buckets_;
  int span_ = 1;  // ticks a span holds
  double phase_lo_ = 0, phase_hi_ = 1;
  int64_t t0_ = 0, t1_ = 1;
};

}  // namespace

bool plot_format_known(const std::string& file) { return ends_with(file, ".png") || ends_with(file, ".svg"); }

std::unique_ptr<RunPlot> make_plot(const std::string& file, std::string* why) {
  auto p = std::make_unique<Plot>();
  if (!p->open(file, why)) return nullptr;
  return p;
}

}  // namespace pc98
