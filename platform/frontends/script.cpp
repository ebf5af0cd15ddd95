// script.cpp - input scripts.
#include "platform/frontends/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/frontends/count.h"

namespace pc98 {

namespace {

constexpr int kDefaultKey = '\r';
constexpr size_t kMaxLine = size_t(1) << 20;  // a longer line makes the script unusable
constexpr int64_t kMaxPass = 1000000;         // passes of their own between two ticks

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
    // A line's length does not count its end, LF or CR LF.
    while ((ch = getc_unlocked(f)) != EOF && ch != '\n') {
      if (raw.size() > kMaxLine) return script_fail(why, number, "line too long (more than 1 MiB)");
      raw.push_back(char(ch));
    }
    if (raw.size() > kMaxLine && !(raw.size() == kMaxLine + 1 && raw.back() == '\r'))
      return script_fail(why, number, "line too long (more than 1 MiB)");
    if (ferror(f)) return script_fail(why, 0, std::string("read error: ") + strerror(errno));
    if (ch == EOF && raw.empty()) break;
    std::string body = raw.substr(0, raw.find('#'));
    std::istringstream words(body);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string& t = w[0];
    Moment at;
    const size_t plus = t.find('+');
    int64_t pass = 0;
    if (!parse_count(t.substr(0, plus), 0, &at.tick) ||
        (plus != std::string::npos && (!parse_count(t.substr(plus + 1), 1, &pass) || pass > kMaxPass)))
      return script_fail(
          why, number,
          "'" + t + "' is not a time: a tick (0 or more), or TICK+N with N from 1 to " + std::to_string(kMaxPass));
    at.pass = int(pass);
    ScriptEvent e{at, {InputEvent::KEY, kDefaultKey}};
    if (w.size() >= 2 && w[1] == "key" && w.size() <= 3) {
      if (w.size() == 3) {
        if (w[2].size() != 1) return script_fail(why, number, "a key's code is one character: '" + w[2] + "'");
        e.input.code = uint8_t(w[2][0]);
      }
    } else if (w.size() == 3 && w[1] == "shift" && (w[2] == "down" || w[2] == "up")) {
      e.input.kind = w[2] == "down" ? InputEvent::SHIFT_DOWN : InputEvent::SHIFT_UP;
    } else {
      return script_fail(why, number, "expected 'TIME key [C]', 'TIME shift down' or 'TIME shift up'");
    }
    events->push_back(e);
    if (ch == EOF) break;
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
  return true;
}

std::vector<ScriptEvent> read_script(const std::string& file) {
  auto fail = [&](const std::string& what) {
    fprintf(stderr, "quelvorn: %s:%s\n", file.c_str(), what.c_str());
    exit(2);
  };
  FILE* f = fopen(file.c_str(), "r");
  if (!f) fail(std::string(" ") + strerror(errno));
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) fail(std::string(" ") + strerror(EISDIR));
  std::vector<ScriptEvent> events;
  std::string why;
  const bool ok = parse_script(f, &events, &why);
  fclose(f);
  if (!ok) fail((isdigit(uint8_t(why[0])) ? "" : " ") + why);
  return events;
}

}  // namespace pc98
