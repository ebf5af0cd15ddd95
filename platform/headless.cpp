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
#include <sys/stat.h>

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

constexpr size_t kMaxLine = size_t(1) << 20;  // a longer line makes the script unusable

bool script_fail(std::string* why, int line, const std::string& what) {
  *why = line > 0 ? std::to_string(line) + ": " + what : what;
  return false;
}

}  // namespace

bool parse_script(FILE* f, std::vector<ScriptEvent>* events, std::string* why) {
  std::string raw;
  for (int number = 1;; ++number) {
    raw.clear();
    int ch;
    while ((ch = getc_unlocked(f)) != EOF && ch != '\n') {
      if (raw.size() == kMaxLine) return script_fail(why, number, "line too long (more than 1 MiB)");
      raw.push_back(char(ch));
    }
    if (ferror(f)) return script_fail(why, 0, std::string("read error: ") + strerror(errno));
    if (ch == EOF && raw.empty()) break;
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
      return script_fail(why, number, "'" + t + "' is not a time in ticks (0 or more)");
    ScriptEvent e{time, ScriptEvent::KEY, kDefaultKey};
    if (w.size() >= 2 && w[1] == "key" && w.size() <= 3) {
      if (w.size() == 3) {
        if (w[2].size() != 1) return script_fail(why, number, "a key's code is one character: '" + w[2] + "'");
        e.code = uint8_t(w[2][0]);
      }
    } else if (w.size() == 3 && w[1] == "shift" && (w[2] == "down" || w[2] == "up")) {
      e.kind = w[2] == "down" ? ScriptEvent::SHIFT_DOWN : ScriptEvent::SHIFT_UP;
    } else {
      return script_fail(why, number, "expected 'TIME key [C]', 'TIME shift down' or 'TIME shift up'");
    }
    events->push_back(e);
    if (ch == EOF) break;
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.time < b.time; });
  return true;
}

namespace {

using Event = ScriptEvent;

std::vector<Event> read_script(const std::string& file) {
  auto fail = [&](const std::string& what) {
    fprintf(stderr, "quelvorn: %s:%s\n", file.c_str(), what.c_str());
    exit(2);
  };
  FILE* f = fopen(file.c_str(), "r");
  if (!f) fail(std::string(" ") + strerror(errno));
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) fail(std::string(" ") + strerror(EISDIR));
  std::vector<Event> events;
  std::string why;
  const bool ok = parse_script(f, &events, &why);
  fclose(f);
  if (!ok) fail((isdigit(uint8_t(why[0])) ? "" : " ") + why);
  return events;
}

class Headless final : public Frontend {
 public:
  Headless(std::vector<Event> events, int64_t max_ticks) : events_(std::move(events)), max_ticks_(max_ticks) {
    for (const Event& e : events_) keys_ahead_ += e.kind == Event::KEY;
    apply(0);
  }
  bool open(std::string*) override { return true; }
  void close() override {}
  void poll() override {}
  void wait_change() override { step(); }
  void wait_key() override {
    while (machine().keys.empty()) {
      if (keys_ahead_ == 0) halt(3, "getch waits for a key, and the input script has none left");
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
      if (e.kind == Event::KEY) {
        m.keys.push_back(e.code);
        --keys_ahead_;
      }
      if (e.kind == Event::SHIFT_DOWN) m.shift_status |= 1;
      if (e.kind == Event::SHIFT_UP) m.shift_status &= uint8_t(~1);
    }
  }
  std::vector<Event> events_;
  size_t next_ = 0;
  size_t keys_ahead_ = 0;  // keystrokes not yet applied
  int64_t now_ = 0;
  int64_t max_ticks_;
};

}  // namespace

std::unique_ptr<Frontend> make_headless(const std::string& script, int64_t max_ticks) {
  return std::make_unique<Headless>(script.empty() ? std::vector<Event>{} : read_script(script), max_ticks);
}

}  // namespace pc98
