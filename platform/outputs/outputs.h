// outputs.h - the screen observers that write files: captures (--capture)
// and the recording (--record), both made whole or not at all (outfile.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/render/render.h"
#include "platform/run/frontend.h"

namespace pc98 {

// One --capture: the screen at tick `when`, or at the end ("end" is the
// screen as it stood when the end sequence began, that is at the last
// clrscr before closegraph, or as it is when a run is halted).
struct CaptureRequest {
  bool at_end = false;
  int64_t when = 0;
  std::string file;
};

// Parses "WHEN:FILE" (WHEN a tick count or "end"; FILE ending in .png,
// .pbm or .txt). False, with a reason, when it does not parse.
bool parse_capture(const std::string& arg, CaptureRequest* out, std::string* why);
std::unique_ptr<ScreenObserver> make_captures(std::vector<CaptureRequest> requests);

inline bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// True for a file name ending in .gif or .webp, the formats of the recording.
inline bool recording_format_known(const std::string& file) {
  return ends_with(file, ".gif") || ends_with(file, ".webp");
}

// True for a file name ending in one of the capture formats.
bool capture_format_known(const std::string& file);
// Writes one capture of `screen`, its text drawn with `fonts`; the ending of
// `file` picks the format.
bool write_capture(const Screen& screen, Fonts& fonts, const std::string& file, std::string* why);

// The recording into `file` (a .gif or .webp), from the run's shared
// picture. Null, with a reason, when the file cannot be made.
std::unique_ptr<ScreenObserver> make_recorder(const std::string& file, std::string* why);

}  // namespace pc98
