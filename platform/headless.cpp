// headless.cpp - the machine without a display, on a virtual clock.
//
// Time 0 is the program's start. Time stands still while the program
// computes and moves only at its waits: one step at each pass wait point,
// and as many as needed inside getch and the stopping pc98timer call. Each
// step from t to t + 1 takes the captures due at t, sets the clock to t + 1,
// applies the scripted input of t + 1 and then, if the interval timer's
// count has run out, runs its handler. Input scripted for time 0 is in
// effect before the program starts.
//
// Script lines: "TIME key [C]" (a keystroke; C, one character, its code),
// "TIME shift down", "TIME shift up"; TIME in ticks; "#" starts a comment.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/record.h"
#include "platform/timer.h"

namespace pc98 {

namespace {

constexpr int kDefaultKey = '\r';

struct Event {
  int64_t time;
  enum Kind { KEY, SHIFT_DOWN, SHIFT_UP } kind;
  int code;
};

[[noreturn]] void script_error(const std::string& file, int line, const std::string& what) {
  if (line > 0)
    fprintf(stderr, "quelvorn: %s:%d: %s\n", file.c_str(), line, what.c_str());
  else
    fprintf(stderr, "quelvorn: %s: %s\n", file.c_str(), what.c_str());
  exit(2);
}

std::vector<Event> read_script(const std::string& file) {
  std::vector<Event> events;
  FILE* f = fopen(file.c_str(), "r");
  if (!f) script_error(file, 0, strerror(errno));
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  std::istringstream lines(text);
  std::string raw;
  for (int number = 1; std::getline(lines, raw); ++number) {
    std::string body = raw.substr(0, raw.find('#'));
    std::istringstream words(body);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string& t = w[0];
    char* stop = nullptr;
    errno = 0;
    long long time = strtoll(t.c_str(), &stop, 10);
    if (t.empty() || *stop || errno || time < 0 || !isdigit(uint8_t(t[0])))
      script_error(file, number, "'" + t + "' is not a time in ticks (0 or more)");
    Event e{time, Event::KEY, kDefaultKey};
    if (w.size() >= 2 && w[1] == "key" && w.size() <= 3) {
      if (w.size() == 3) {
        if (w[2].size() != 1) script_error(file, number, "a key's code is one character: '" + w[2] + "'");
        e.code = uint8_t(w[2][0]);
      }
    } else if (w.size() == 3 && w[1] == "shift" && (w[2] == "down" || w[2] == "up")) {
      e.kind = w[2] == "down" ? Event::SHIFT_DOWN : Event::SHIFT_UP;
    } else {
      script_error(file, number, "expected 'TIME key [C]', 'TIME shift down' or 'TIME shift up'");
    }
    events.push_back(e);
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  return events;
}

class Headless final : public Frontend {
 public:
  Headless(std::vector<Event> events, int64_t max_ticks) : events_(std::move(events)), max_ticks_(max_ticks) {
    apply(0);
  }
  bool open(std::string*) override { return true; }
  void close() override {}
  void poll() override {}
  void wait_change() override { step(); }
  void wait_key() override {
    while (machine().keys.empty()) {
      if (!key_ahead()) halt(3, "getch waits for a key, and the input script has none left");
      step();
    }
  }
  void wait_tick() override {
    while (interval_timer().pending()) step();
  }

 private:
  void step() {
    check_signals();
    record_tick(now_);
    ++now_;
    if (now_ >= max_ticks_) {
      char msg[96];
      snprintf(msg, sizeof msg, "stopped at the tick limit (%lld ticks; see --max-ticks)", (long long)max_ticks_);
      halt(3, msg);
    }
    apply(now_);
    interval_timer().tick();
  }
  void apply(int64_t t) {
    auto& m = machine();
    for (; next_ < events_.size() && events_[next_].time <= t; ++next_) {
      const Event& e = events_[next_];
      if (e.kind == Event::KEY) m.keys.push_back(e.code);
      if (e.kind == Event::SHIFT_DOWN) m.shift_status |= 1;
      if (e.kind == Event::SHIFT_UP) m.shift_status &= uint8_t(~1);
    }
  }
  bool key_ahead() const {
    for (size_t i = next_; i < events_.size(); ++i)
      if (events_[i].kind == Event::KEY) return true;
    return false;
  }

  std::vector<Event> events_;
  size_t next_ = 0;
  int64_t now_ = 0;
  int64_t max_ticks_;
};

}  // namespace

std::unique_ptr<Frontend> make_headless(const std::string& script, int64_t max_ticks) {
  return std::make_unique<Headless>(script.empty() ? std::vector<Event>{} : read_script(script), max_ticks);
}

}  // namespace pc98
