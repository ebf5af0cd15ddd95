// script.cpp - input scripts.
#include "platform/frontends/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process/count.h"

namespace pc98 {

namespace {

constexpr int kDefaultKey = '\r';
constexpr size_t kMaxLine = size_t(1) << 20;     // a longer line makes the script unusable
constexpr size_t kMaxScript = size_t(16) << 20;  // and so does a longer script (an input that never ends)
constexpr int64_t kMaxPass = 1000000;            // passes of their own between two ticks

// The length of the UTF-8 character at `p` (of `n` bytes left) that a
// terminal shows as it is, or 0: a control character (C0, DEL, C1), a
// byte that begins no character, a sequence cut short or too long.
size_t shown_character(const uint8_t* p, size_t n) {
  if (p[0] >= 0x20 && p[0] < 0x7F) return 1;
  size_t len = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
               : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
               : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                              : 0;
  if (len == 0 || len > n) return 0;
  uint32_t c = p[0] & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0xA0) return 0;
  return len;
}

// `word` as a message shows it: every byte a terminal would not show as a
// character (NUL and the other control bytes, what is not UTF-8, as in a
// UTF-16 file) as \xHH, and a backslash as \\.
std::string shown(const std::string& word) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(word.data());
  for (size_t i = 0; i < word.size();) {
    const size_t len = p[i] == '\\' ? 0 : shown_character(p + i, word.size() - i);
    if (len > 0) {
      out.append(word, i, len);
      i += len;
      continue;
    }
    char esc[8];
    snprintf(esc, sizeof esc, p[i] == '\\' ? "\\\\" : "\\x%02x", p[i]);
    out += esc;
    ++i;
  }
  return out;
}

bool script_fail(std::string* why, int line, const std::string& what) {
  *why = line > 0 ? std::to_string(line) + ": " + what : what;
  return false;
}

}  // namespace

bool parse_script(FILE* f, std::vector<ScriptEvent>* events, std::string* why) {
  std::string raw;
  size_t read = 0;
  for (int number = 1;; ++number) {
    raw.clear();
    int ch;
    // A line's length does not count its end, LF or CR LF.
    while ((ch = getc_unlocked(f)) != EOF) {
      if (++read > kMaxScript)
        return script_fail(why, number, "the script goes on past 16 MiB, more than a script may be");
      if (ch == '\n') break;
      if (raw.size() > kMaxLine) return script_fail(why, number, "line too long (more than 1 MiB)");
      raw.push_back(char(ch));
    }
    if (raw.size() > kMaxLine && !(raw.size() == kMaxLine + 1 && raw.back() == '\r'))
      return script_fail(why, number, "line too long (more than 1 MiB)");
    if (ferror(f)) return script_fail(why, 0, std::string("read error: ") + strerror(errno));
    if (ch == EOF && raw.empty()) break;
    // The words before any comment, split at white space as the C locale's.
    std::vector<std::string> w;
    const size_t body = std::min(raw.find('#'), raw.size());
    for (size_t at = 0; at < body;) {
      const auto blank = [&](size_t i) { return strchr(" \t\n\v\f\r", raw[i]) && raw[i] != '\0'; };
      while (at < body && blank(at)) ++at;
      const size_t start = at;
      while (at < body && !blank(at)) ++at;
      if (at > start) w.push_back(raw.substr(start, at - start));
    }
    if (w.empty()) continue;
    const std::string& t = w[0];
    Moment at;
    const size_t plus = t.find('+');
    int64_t pass = 0;
    if (!parse_count(t.substr(0, plus), 0, &at.tick) ||
        (plus != std::string::npos && (!parse_count(t.substr(plus + 1), 1, &pass) || pass > kMaxPass)))
      return script_fail(why, number,
                         "'" + shown(t) + "' is not a time: a tick (0 or more), or TICK+N with N from 1 to " +
                             std::to_string(kMaxPass));
    at.pass = int(pass);
    ScriptEvent e{at, {InputEvent::KEY, kDefaultKey}};
    if (w.size() >= 2 && w[1] == "key" && w.size() <= 3) {
      if (w.size() == 3) {
        if (w[2].size() != 1) return script_fail(why, number, "a key's code is one character: '" + shown(w[2]) + "'");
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
