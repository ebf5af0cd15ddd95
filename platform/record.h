// record.h - captures of the screen (--capture) and the animated recording
// (--record), taken at the front-end's wait points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc98 {

struct Screen;

// Parses "WHEN:FILE" (WHEN a tick count or "end"; FILE ending in .png, .pbm
// or .txt). False, with a reason, when it does not parse.
bool add_capture(const std::string& arg, std::string* why);
// Names the animated GIF recording; the last one named is made. False when
// the name is not a .gif file's.
bool set_recording(const std::string& file, std::string* why);
// Once all options are read: refuses a capture or recording target that is
// one of the run's `inputs` (the pattern file, the script), and starts the
// recording in a temporary file beside its target. False, with a reason.
bool open_outputs(const std::vector<std::string>& inputs, std::string* why);
// The recording's temporary file ("" for none), for removal when a signal
// ends the run before graphics open.
const char* recording_temp_file();

// At every wait point, with the tick count `now`: the captures due at or
// before it, and one more tick of the recording.
void record_tick(int64_t now);
// At clrscr while graphics are open: the screen as it stood, for "end".
void record_before_clear();
// At closegraph: the "end" captures, then the recording closed.
void record_close();
// At a halt: the same, from the screen as it is now.
void record_halt();
// At the end of a run that never opened graphics: no recording, no captures.
void record_unused();

// True for a file name ending in one of the capture formats.
bool capture_format_known(const std::string& file);
// Writes one capture of `screen`; the ending of `file` picks the format.
bool write_capture(const Screen& screen, const std::string& file, std::string* why);

}  // namespace pc98
