// The SHIFT test's log, its summary and the picture of a run: what they say
// must be what the screen showed.
#include "measure/trace.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"
#include "wave/wave.h"

namespace {

struct LogRow {
  int64_t tick = 0;
  std::string shift, marker, rate, best;
  double phase[3] = {};
};

std::vector<LogRow> read_log(const std::string& file, std::string* header) {
  std::istringstream lines(read_file(file));
  std::vector<LogRow> rows;
  std::getline(lines, *header);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
    while (f.size() < 9) f.push_back("");
    LogRow r;
    r.tick = std::stoll(f[0]);
    r.shift = f[2], r.marker = f[3], r.rate = f[4], r.best = f[5];
    for (int k = 0; k < 3; ++k) r.phase[k] = f[6 + k].empty() ? NAN : std::stod(f[6 + k]);
    rows.push_back(r);
  }
  return rows;
}

// A player who follows the marker `lag` ticks late: with a lag under 100
// ticks every marker lasts its 100 ticks, so SHIFT goes down at L, up at
// 100 + L, and so on.
std::string follower(int lag, int ticks) {
  std::string s;
  for (int t = 0; t + 100 + lag < ticks; t += 200)
    s += std::to_string(t + lag) + " shift down\n" + std::to_string(t + 100 + lag) + " shift up\n";
  return s + std::to_string(ticks) + " key\n";
}

// The field a text capture shows at row 3 from column 70, or row 2 from 70.
std::string shown(const std::string& txt, int row) {
  const std::string line = txt_row(txt, row);
  if (line.size() < 70) return "";
  std::string s = line.substr(69);
  s = s.substr(0, s.find('%'));
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

// SHIFT scripts, from never pressed to a change every tick: the log's rate,
// best rate and marker at every sampled tick are the text screen's, its
// SHIFT the script's, one row a tick of the test; and the summary on
// standard error says what the rows say.
TEST(Trace, TheLogIsWhatTheScreenShowedTickByTick) {
  std::string every_tick;
  for (int t = 1; t < 600; ++t) every_tick += std::to_string(t) + (t % 2 ? " shift down\n" : " shift up\n");
  every_tick += "600 key\n";
  const struct {
    const char* name;
    std::string script;
    int ticks;  // the key that ends the test
  } cases[] = {
      {"ended at its first tick", "1 key\n", 1},
      {"never pressed", "600 key\n", 600},
      {"held", "0 shift down\n600 key\n", 600},
      {"following 10 ticks late", follower(10, 3000), 3000},
      {"following 40 ticks late", follower(40, 3000), 3000},
      {"a change every tick", every_tick, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = temp_dir();
    write_file(d + "/in.txt", c.script);
    std::vector<std::string> args = {"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv"};
    std::vector<int> sampled;
    for (int t = 1; t < c.ticks; t += c.ticks / 7 + 13) sampled.push_back(t);
    sampled.push_back(c.ticks - 1);
    for (int t : sampled)
      args.insert(args.end(), {"--capture", std::to_string(t) + ":" + d + "/" + std::to_string(t) + ".txt"});
    RunResult r = run_quelvorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    const std::vector<LogRow> rows = read_log(d + "/run.csv", &header);
    EXPECT_EQ(header, "tick,time_s,shift,marker,rate,best,phase0,phase1,phase2");
    ASSERT_FALSE(rows.empty());
    // One row a tick, from the test's first to the key that ends it.
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i].tick, rows[i - 1].tick + 1);
    EXPECT_EQ(rows.front().tick, 0);
    EXPECT_EQ(rows.back().tick, c.ticks - 1);  // the pass that sees the key shows no more
    std::map<int64_t, const LogRow*> at;
    for (const LogRow& row : rows) at[row.tick] = &row;
    for (int t : sampled) {
      SCOPED_TRACE("tick " + std::to_string(t));
      const std::string txt = d + "/" + std::to_string(t) + ".txt";
      ASSERT_TRUE(at.count(t));
      const LogRow& row = *at[t];
      EXPECT_EQ(row.rate, shown(txt, 3));
      const std::string peak = txt_row(txt, 2);
      EXPECT_EQ(row.best, peak.find("peak:") == std::string::npos ? "" : shown(txt, 2));
      EXPECT_EQ(row.marker, txt_row(txt, 3).find("\xE2\x96\xA0") != std::string::npos ? "filled" : "empty");
      // The phases as the planes show them: plane 0 stays at -80 degrees.
      EXPECT_DOUBLE_EQ(row.phase[0], -79.875);
    }
    // SHIFT as the script had it at each tick.
    bool down = false;
    std::istringstream events(c.script);
    std::map<int64_t, bool> changes;
    for (std::string line; std::getline(events, line);) {
      int64_t t = 0;
      char what[16] = {};
      if (sscanf(line.c_str(), "%lld shift %15s", reinterpret_cast<long long*>(&t), what) == 2)
        changes[t] = std::string(what) == "down";
    }
    for (const LogRow& row : rows) {
      if (changes.count(row.tick)) down = changes[row.tick];
      ASSERT_EQ(row.shift, down ? "down" : "up") << "tick " << row.tick;
    }
    // The summary, from the rows: the length, the best rate, when 50% and
    // 90% were first shown.
    int best = 0;
    int64_t first50 = -1, first90 = -1;
    for (const LogRow& row : rows) {
      const int tenths = int(std::lround(std::stod(row.rate) * 10));
      best = std::max(best, tenths);
      if (first50 < 0 && tenths >= 500) first50 = row.tick - rows.front().tick;
      if (first90 < 0 && tenths >= 900) first90 = row.tick - rows.front().tick;
    }
    auto when = [](int64_t ticks) {
      char s[32];
      if (ticks < 0) return std::string("not reached");
      snprintf(s, sizeof s, "after %lld.%02lld s", static_cast<long long>(ticks / 100),
               static_cast<long long>(ticks % 100));
      return std::string(s);
    };
    // A tick's SHIFT is compared with the marker shown when its pass began:
    // the row before's (the first row's own for the first).
    size_t matched = 0;
    for (size_t i = 0; i < rows.size(); ++i)
      matched += (rows[i].shift == "down") == ((i ? rows[i - 1] : rows[i]).marker == "filled");
    char expected[200];
    snprintf(expected, sizeof expected,
             "quelvorn: SHIFT test: %zu.%02zu s, best %d.%d%%, 50%% %s, 90%% %s, %.1f%% of ticks matched\n",
             rows.size() / 100, rows.size() % 100, best / 10, best % 10, when(first50).c_str(), when(first90).c_str(),
             100.0 * double(matched) / double(rows.size()));
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err << "\nexpected " << expected;
    EXPECT_EQ(r.out, "Initializing\n") << "the program's standard output changed";
  }
}

// The summary's times and rates to the hundredth of a second and the tenth
// of a percent, at the edges of each field: a test of one tick, times at and
// across whole seconds and past 100 s, an hour, a rate never shown.
TEST(Trace, TheSummarySaysItsTimesAndRatesToTheLastDigit) {
  const struct {
    int64_t rows;
    int best10;
    int64_t first50, first90, matched;
    const char* said;
  } cases[] = {
      {1, -1, -1, -1, 0, "SHIFT test: 0.01 s, best 0.0%, 50% not reached, 90% not reached, 0.0% of ticks matched"},
      {100, 500, 100, -1, 50,
       "SHIFT test: 1.00 s, best 50.0%, 50% after 1.00 s, 90% not reached, 50.0% of ticks matched"},
      {10100, 905, 9999, 10099, 10100,
       "SHIFT test: 101.00 s, best 90.5%, 50% after 99.99 s, 90% after 100.99 s, 100.0% of ticks matched"},
      {360000, 1000, 0, 101, 1,
       "SHIFT test: 3600.00 s, best 100.0%, 50% after 0.00 s, 90% after 1.01 s, 0.0% of ticks matched"},
      {2399, 999, 2395, 2398, 1199,
       "SHIFT test: 23.99 s, best 99.9%, 50% after 23.95 s, 90% after 23.98 s, 50.0% of ticks matched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    pc98::SyncSummary s;
    s.rows = c.rows, s.best10 = c.best10, s.first50 = c.first50, s.first90 = c.first90, s.matched = c.matched;
    EXPECT_EQ(s.describe(), c.said);
  }
}

// Following the marker 20 ticks late misses a fifth of the ticks: the rate
// settles near 80%, and the summary says so.
TEST(Trace, TheSummaryOfAGoodPlayer) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", follower(20, 6000));
  RunResult r = run_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.err, m,
      std::regex(
          R"(SHIFT test: 60\.00 s, best (\d+)\.(\d)%, 50% after (\d+)\.(\d+) s, 90% not reached, (\d+)\.(\d)% of ticks matched)")))
      << r.err;
  EXPECT_NEAR(std::stod(m[1].str() + "." + m[2].str()), 80.0, 2.0);
  EXPECT_NEAR(std::stod(m[5].str() + "." + m[6].str()), 80.0, 1.0);
}

// The picture: 1200x600; in the SVG, the rate's curve passes through the
// logged rates; for -on, three phases from their start to -80 degrees.
TEST(Trace, ThePlotDrawsTheLoggedRun) {
  const std::string d = temp_dir();
  write_file(d + "/in.txt", follower(30, 1500));
  RunResult r = run_quelvorn(
      {"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv", "--plot", d + "/run.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  read_png_rgb(d + "/run.png", &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 600);
  r = run_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--plot", d + "/run.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = read_file(d + "/run.svg");
  EXPECT_NE(svg.find("width=\"1200\""), std::string::npos);
  // The rate's path: the one drawn in its blue, the longest.
  std::string rate_path;
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string tag = svg.substr(at, svg.find('>', at) - at);
    const size_t d_at = tag.find(" d=\"");
    if (tag.find("stroke:rgb(0%,40%,80%)") == std::string::npos || d_at == std::string::npos) continue;
    const std::string data = tag.substr(d_at + 4, tag.find('"', d_at + 4) - d_at - 4);
    if (data.size() > rate_path.size()) rate_path = data;
  }
  ASSERT_FALSE(rate_path.empty()) << "no curve of the rate";
  std::vector<std::pair<double, double>> points;
  std::istringstream words(rate_path);
  for (std::string op; words >> op;) {
    double x = 0, y = 0;
    if ((op == "M" || op == "L") && words >> x >> y) points.push_back({x, y});
  }
  std::string header;
  const std::vector<LogRow> rows = read_log(d + "/run.csv", &header);
  ASSERT_GT(points.size(), rows.size() / 2);
  const double t0 = double(rows.front().tick), t1 = double(rows.back().tick);
  for (size_t i = 0; i < rows.size(); i += 97) {
    const double x = 90 + (double(rows[i].tick) - t0) / (t1 - t0) * (1170 - 90);
    const double y = 400 - std::stod(rows[i].rate) / 100 * 350;
    // On the line: cairo keeps coordinates to 1/256 of a pixel and joins
    // segments that go on in one direction.
    double nearest = 1e9;
    for (size_t k = 1; k < points.size(); ++k) {
      const auto [ax, ay] = points[k - 1];
      const auto [bx, by] = points[k];
      const double len2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
      const double u = len2 > 0 ? std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / len2, 0.0, 1.0) : 0.0;
      nearest = std::min(nearest, std::hypot(ax + u * (bx - ax) - x, ay + u * (by - ay) - y));
    }
    EXPECT_LT(nearest, 0.02) << "tick " << rows[i].tick << ": the curve misses (" << x << ", " << y << ") by "
                             << nearest;
  }
  // -on: no SHIFT test, the phases instead, in the bands' colours.
  r = run_quelvorn({"-on", "--headless", "--plot", d + "/on.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a summary without a SHIFT test";
  const std::string on = read_file(d + "/on.svg");
  for (const char* color : {"stroke:rgb(60%,0%,10%)", "stroke:rgb(90%,20%,30%)", "stroke:rgb(0%,0%,90%)"})
    EXPECT_NE(on.find(color), std::string::npos) << color;
}

// Every column of every row: the tick and its time in seconds, SHIFT as
// the script had it, the marker and the rates as the text screen showed
// them, and each plane's phase the one whose pixel position that plane
// shows, to the pixel of 0.5625 degrees, never jumping by a turn.
TEST(Trace, EveryColumnOfEveryRowIsWhatTheRunShowedAtItsTick) {
  const std::string d = temp_dir();
  const int ticks = 2000;
  write_file(d + "/in.txt", follower(15, ticks));
  std::vector<std::string> args = {"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv"};
  std::vector<int> sampled = {0, 1, 99, 100, 101, 555, 1000, 1234, 1777, ticks - 1};
  for (int t : sampled)
    for (const char* ext : {".txt", ".pbm"})
      args.insert(args.end(), {"--capture", std::to_string(t) + ":" + d + "/" + std::to_string(t) + ext});
  RunResult r = run_quelvorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(read_file(d + "/run.csv"));
  std::string line;
  std::getline(lines, line);
  ASSERT_EQ(line, "tick,time_s,shift,marker,rate,best,phase0,phase1,phase2");
  std::map<int64_t, bool> changes;
  std::istringstream events(follower(15, ticks));
  for (std::string e; std::getline(events, e);) {
    long long t = 0;
    char what[16] = {};
    if (sscanf(e.c_str(), "%lld shift %15s", &t, what) == 2) changes[t] = std::string(what) == "down";
  }
  bool down = false;
  int64_t expected_tick = 0;
  double before[3] = {};
  size_t checked = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::stringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
    if (line.back() == ',') f.push_back("");
    ASSERT_EQ(f.size(), 9u) << line;
    const int64_t tick = std::stoll(f[0]);
    SCOPED_TRACE("tick " + f[0]);
    ASSERT_EQ(tick, expected_tick++);
    char time[32];
    snprintf(time, sizeof time, "%lld.%02lld", static_cast<long long>(tick / 100), static_cast<long long>(tick % 100));
    EXPECT_EQ(f[1], time);
    if (changes.count(tick)) down = changes[tick];
    EXPECT_EQ(f[2], down ? "down" : "up");
    double phase[3];
    for (int k = 0; k < 3; ++k) {
      phase[k] = std::stod(f[6 + k]);
      EXPECT_EQ(std::fmod(phase[k], 0.5625), 0.0) << "phase" << k << " is no whole pixel: " << f[6 + k];
      if (tick > 0) {
        EXPECT_LT(std::abs(phase[k] - before[k]), 180.0) << "phase" << k << " jumps by a turn";
      }
      before[k] = phase[k];
    }
    if (std::find(sampled.begin(), sampled.end(), int(tick)) == sampled.end()) continue;
    ++checked;
    const std::string txt = d + "/" + f[0] + ".txt";
    EXPECT_EQ(f[3], txt_row(txt, 3).find("\xE2\x96\xA0") != std::string::npos ? "filled" : "empty");
    EXPECT_EQ(f[4], shown(txt, 3));
    EXPECT_EQ(f[5], txt_row(txt, 2).find("peak:") == std::string::npos ? "" : shown(txt, 2));
    expect_positions(d + "/" + f[0] + ".pbm", PhasePosition(phase[0]), PhasePosition(phase[1]),
                     PhasePosition(phase[2]));
  }
  EXPECT_EQ(expected_tick, ticks);
  EXPECT_EQ(checked, sampled.size());
}

// A strip of the plot as its SVG draws it: the levels of its horizontal
// lines, top (all) and bottom (none), and the spans of time drawn as both.
struct Strip {
  double top = 0, bottom = 0;
  std::vector<std::pair<double, double>> high, low, both;  // spans of x
};

// The two strips, the marker's above SHIFT's, from the SVG of a plot: the
// lines of 2 units in their grey, and the rectangles filled in it.
std::vector<Strip> strips(const std::string& svg) {
  std::vector<std::vector<std::pair<double, double>>> lines;  // each path's points
  std::vector<std::array<double, 4>> rects;                   // x0, y0, x1, y1
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string tag = svg.substr(at, svg.find('>', at) - at);
    const size_t d_at = tag.find(" d=\"");
    if (d_at == std::string::npos) continue;
    std::istringstream words(tag.substr(d_at + 4, tag.find('"', d_at + 4) - d_at - 4));
    std::vector<std::pair<double, double>> points;
    for (std::string op; words >> op;) {
      double x = 0, y = 0;
      if ((op == "M" || op == "L") && words >> x >> y) points.push_back({x, y});
    }
    if (tag.find("stroke-width:2;") != std::string::npos && tag.find("stroke:rgb(20%,20%,20%)") != std::string::npos)
      lines.push_back(points);
    else if (tag.find("fill:rgb(20%,20%,20%)") != std::string::npos && tag.find("stroke:none") != std::string::npos &&
             points.size() >= 4)
      rects.push_back({points[0].first, points[0].second, points[2].first, points[2].second});
  }
  std::map<double, int> levels;
  for (const auto& l : lines)
    for (size_t i = 1; i < l.size(); ++i)
      if (l[i].second == l[i - 1].second) ++levels[l[i].second];
  std::vector<double> ys;
  for (const auto& [y, n] : levels) ys.push_back(y);
  std::vector<Strip> out;
  if (ys.size() != 4) return out;
  for (int s = 0; s < 2; ++s) {
    Strip strip;
    strip.top = ys[size_t(2 * s)], strip.bottom = ys[size_t(2 * s + 1)];
    for (const auto& l : lines)
      for (size_t i = 1; i < l.size(); ++i)
        if (l[i].second == l[i - 1].second && (l[i].second == strip.top || l[i].second == strip.bottom))
          (l[i].second == strip.top ? strip.high : strip.low).push_back({l[i - 1].first, l[i].first});
    for (const auto& r : rects)
      if (r[1] == strip.top && r[3] == strip.bottom) strip.both.push_back({r[0], r[2]});
    out.push_back(strip);
  }
  return out;
}

// The marker's and SHIFT's strips are the log's, tick by tick, however
// long the run: where a span of time is drawn high every tick in it has
// the marker filled (SHIFT down), low none, both where it holds both. A
// long run draws from merged spans of several ticks.
TEST(Trace, ThePlotsStripsAreTheLogsMarkerAndShiftAtEveryLength) {
  for (const int ticks : {1500, 30000}) {
    SCOPED_TRACE(std::to_string(ticks) + " ticks");
    const std::string d = temp_dir();
    // SHIFT late by a lag that wanders, so that spans hold both states.
    std::string script;
    for (int t = 0, k = 0; t + 300 < ticks; t += 200, ++k)
      script +=
          std::to_string(t + 7 + k % 23) + " shift down\n" + std::to_string(t + 100 + 13 + k % 17) + " shift up\n";
    write_file(d + "/in.txt", script + std::to_string(ticks) + " key\n");
    RunResult r = run_quelvorn(
        {"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv", "--plot", d + "/run.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    const std::vector<LogRow> rows = read_log(d + "/run.csv", &header);
    ASSERT_EQ(rows.size(), size_t(ticks));
    const std::vector<Strip> found = strips(read_file(d + "/run.svg"));
    ASSERT_EQ(found.size(), 2u) << "no two strips of two levels each";
    const double t0 = double(rows.front().tick), t1 = double(rows.back().tick);
    const auto x_of = [&](double t) { return 90 + (t - t0) / (t1 - t0) * (1170 - 90); };
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(s == 0 ? "the marker's strip" : "SHIFT's strip");
      const auto on = [&](const LogRow& row) { return s == 0 ? row.marker == "filled" : row.shift == "down"; };
      size_t high = 0, low = 0, both = 0;
      for (size_t i = 0; i + 1 < rows.size(); ++i) {
        // The middle of the tick's own width along the time axis.
        const double x = (x_of(double(rows[i].tick)) + x_of(double(rows[i].tick) + 1)) / 2;
        const auto in = [&](const std::vector<std::pair<double, double>>& spans) {
          return std::any_of(spans.begin(), spans.end(), [&](auto sp) {
            return std::min(sp.first, sp.second) <= x && x <= std::max(sp.first, sp.second);
          });
        };
        if (in(found[size_t(s)].both)) {
          ++both;
          continue;
        }
        const bool is_high = in(found[size_t(s)].high), is_low = in(found[size_t(s)].low);
        ASSERT_NE(is_high, is_low) << "tick " << rows[i].tick << " is drawn at neither level, or at both";
        ASSERT_EQ(is_high, on(rows[i])) << "tick " << rows[i].tick << " is drawn at the wrong level";
        ++(is_high ? high : low);
      }
      EXPECT_GT(high, rows.size() / 4);
      EXPECT_GT(low, rows.size() / 4);
      // A span drawn as both holds both.
      for (const auto& [a, b] : found[size_t(s)].both) {
        bool seen_on = false, seen_off = false;
        for (const LogRow& row : rows) {
          const double x = (x_of(double(row.tick)) + x_of(double(row.tick) + 1)) / 2;
          if (x < std::min(a, b) || x > std::max(a, b)) continue;
          (on(row) ? seen_on : seen_off) = true;
        }
        EXPECT_TRUE(seen_on && seen_off) << "the span drawn as both at x " << a << " holds one state";
      }
      if (ticks > 4096) {
        EXPECT_GT(both, 0u) << "a long run's merged spans never hold both";
      }
    }
  }
}

}  // namespace
