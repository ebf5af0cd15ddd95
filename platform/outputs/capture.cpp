// capture.cpp - pictures of the screen in files (--capture), at the ticks
// asked for and at the end: .png as a person sees it, .pbm as the four
// planes' bytes (640x1600, plane 0 at the top), .txt as the text screen in
// UTF-8.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/machine/sjis.h"
#include "platform/outputs/outfile.h"
#include "platform/outputs/outputs.h"
#include "platform/process/count.h"
#include "platform/process/process.h"
#include "platform/render/font.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

// libpng's write callback: the io pointer is the OutFile that write_png registered. A short write
// raises png_error, which never returns here but jumps through png_quiet_error back to the setjmp
// in write_png.
void png_to_file(png_structp png, png_bytep bytes, png_size_t n) {
  if (!static_cast<OutFile*>(png_get_io_ptr(png))->write(bytes, n)) png_error(png, "write failed");
}
// Does nothing, yet has to be given: with a null flush callback libpng would use its default one,
// which takes the io pointer for a FILE*.
void png_flush_nothing(png_structp) {}
// libpng would print its errors itself; the failed write has its own reason.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

bool write_png(const Screen& s, Fonts& fonts, OutFile& out, std::string* why) {
  // Made before the setjmp, so that the jump back skips no constructor and the buffer is freed on
  // either return.
  std::vector<uint8_t> rgb(size_t(SCREEN_W) * SCREEN_H * 3);
  render_rgb(s, fonts, rgb.data());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *why = out.target() + ": out of memory";
    return false;
  }
  // Reached a second time, with a nonzero value, when a libpng call below fails. png and info are
  // not changed after this point, so both still hold good values to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.fail(EIO);  // a failed write has given its own reason already
    // True although the picture failed: the error stays with the file, and write_capture goes on
    // to commit, which refuses the output and gives the reason.
    return true;
  }
  png_set_write_fn(png, &out, png_to_file, png_flush_nothing);
  png_set_IHDR(png, info, SCREEN_W, SCREEN_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A row is 640 * 3 = 1920 bytes, so the last one, y = 399, starts at byte 766080 of 768000.
  for (int y = 0; y < SCREEN_H; ++y) png_write_row(png, rgb.data() + size_t(y) * SCREEN_W * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Write results are not looked at: OutFile keeps its first error, refuses later writes and fails
// at commit.
bool write_pbm(const Screen& s, Fonts&, OutFile& out, std::string*) {
  char header[32];
  // Gives "P4\n640 1600\n", 12 characters. A row of 640 one-bit pixels is 80 whole bytes, so the
  // planes follow without padding.
  const int n = snprintf(header, sizeof header, "P4\n%d %d\n", SCREEN_W, SCREEN_H * PLANE_COUNT);
  out.write(header, size_t(n));
  for (const auto& plane : s.vram) out.write(plane, PLANE_BYTES);
  return true;
}

bool write_txt(const Screen& s, Fonts&, OutFile& out, std::string*) {
  for (const auto& row : s.text) {
    std::string sjis = text_row_sjis(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the whole
    // row. Trimming by bytes cannot split a character, as a space is never the second byte of a
    // Shift JIS pair.
    sjis.erase(sjis.find_last_not_of(' ') + 1);
    std::string line = sjis_to_utf8(sjis) + "\n";
    out.write(line.data(), line.size());
  }
  return true;
}

}  // namespace

// The endings here must match those write_capture picks a writer by, or a request accepted by
// parse_capture would fail only when it is taken.
bool capture_format_known(const std::string& file) {
  return ends_with(file, ".png") || ends_with(file, ".pbm") || ends_with(file, ".txt");
}

// Picks the writer before opening anything, so an unknown ending touches no file. The target gets
// its contents only at commit, once the writer is through.
bool write_capture(const Screen& screen, Fonts& fonts, const std::string& file, std::string* why) {
  bool (*writer)(const Screen&, Fonts&, OutFile&, std::string*) = nullptr;
  if (ends_with(file, ".png")) writer = write_png;
  if (ends_with(file, ".pbm")) writer = write_pbm;
  if (ends_with(file, ".txt")) writer = write_txt;
  if (!writer) {
    *why = file + ": unknown capture format (use .png, .pbm or .txt)";
    return false;
  }
  OutFile out;
  if (!out.open(file, why)) return false;
  if (!writer(screen, fonts, out, why)) return false;
  return out.commit(why);
}

namespace {

class Captures final : public ScreenObserver {
 public:
  explicit Captures(std::vector<CaptureRequest> requests) {
    for (auto& r : requests) captures_.push_back({std::move(r), false});
  }
  void tick(int64_t t, const ScreenFrame& frame) override {
    // "<=" rather than "==" still takes a request whose tick was passed over, at the next tick
    // seen; done keeps it from being taken again.
    for (Capture& c : captures_)
      if (!c.request.at_end && !c.done && c.request.when <= t) take(c, frame.screen(), frame.fonts());
  }
  void text_cleared(const ScreenFrame& frame) override {
    // Allocated at the first clear and overwritten at later ones. It is a copy, since the frame's
    // screen may change afterwards.
    if (!end_screen_) end_screen_ = std::make_unique<Screen>();
    *end_screen_ = frame.screen();
  }
  void run_ended(RunEnd how, const ScreenFrame* frame) override {
    // Has to return before frame is used below; its requests are all reported, those for the end
    // included.
    if (how == RunEnd::NO_GRAPHICS) {
      for (const Capture& c : captures_)
        fprintf(stderr, "quelvorn: capture %s not taken: the run showed no graphics\n", c.request.file.c_str());
      if (!captures_.empty()) note_output_failure();
      return;
    }
    // A run that ended as CLOSED uses the screen kept at the latest clear, if there was one; any
    // other end uses the frame's own.
    const Screen& last = how == RunEnd::CLOSED && end_screen_ ? *end_screen_ : frame->screen();
    for (Capture& c : captures_)
      if (c.request.at_end) take(c, last, frame->fonts());
    // The end requests are done by now, so what is left waited for a tick, and its number can be
    // printed.
    for (const Capture& c : captures_)
      if (!c.done) {
        fprintf(stderr, "quelvorn: capture at tick %lld not taken: the run ended first\n", (long long)c.request.when);
        note_output_failure();
      }
  }

 private:
  struct Capture {
    CaptureRequest request;
    bool done;
  };
  static void take(Capture& c, const Screen& screen, Fonts& fonts) {
    std::string why;
    if (!write_capture(screen, fonts, c.request.file, &why)) {
      fprintf(stderr, "quelvorn: capture %s\n", why.c_str());
      note_output_failure();
    }
    // Set after a failure too: the capture is tried once, not again at each tick, and run_ended
    // does not report it a second time.
    c.done = true;
  }
  std::vector<Capture> captures_;
  std::unique_ptr<Screen> end_screen_;  // the screen at the latest clrscr
};

}  // namespace

bool parse_capture(const std::string& arg, CaptureRequest* out, std::string* why) {
  // The first colon splits, so FILE may hold more of them: "12:a:b.png" is tick 12 and file
  // "a:b.png". An empty WHEN or FILE is refused.
  const size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size()) {
    *why = "--capture takes WHEN:FILE, with WHEN a tick count or \"end\": '" + arg + "'";
    return false;
  }
  const std::string when = arg.substr(0, colon), file = arg.substr(colon + 1);
  // Filled in apart from *out, which is left untouched when the argument is refused.
  CaptureRequest c;
  c.file = file;
  if (when == "end") {
    c.at_end = true;
  } else if (!parse_count(when, 0, &c.when)) {
    *why = "--capture: WHEN must be a tick count (0 or more) or \"end\": '" + when + "'";
    return false;
  }
  if (!capture_format_known(file)) {
    *why = "--capture: " + file + ": unknown format (use .png, .pbm or .txt)";
    return false;
  }
  *out = c;
  return true;
}

std::unique_ptr<ScreenObserver> make_captures(std::vector<CaptureRequest> requests) {
  return std::make_unique<Captures>(std::move(requests));
}

}  // namespace pc98
