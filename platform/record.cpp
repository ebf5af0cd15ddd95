// record.cpp - the captures due at wait points, the "end" captures and the
// animated GIF recording.
//
// "end" is the screen as it stood when the end sequence began, that is at
// the last clrscr before closegraph, or as it is when a run is halted.
// The recording starts at the first wait point after graphics open (the
// screen is prepared by then) and ends at the next clrscr, the start of the
// end sequence. GIF counts delays in hundredths of a second, the tick, so
// each tick at which the screen changed becomes a frame that holds until the
// next change; a frame keeps only the rectangle that changed, with the
// pixels that did not change transparent.
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/record.h"
#include "platform/render.h"

namespace pc98 {

namespace {

constexpr int kGifColors = 32;                  // 17 used, a power of two
constexpr int kTransparent = kGifColors - 1;    // marks an unchanged pixel
constexpr int kPixels = SCREEN_W * SCREEN_H;

struct Frame {
  std::vector<uint8_t> index = std::vector<uint8_t>(kPixels);
  uint8_t colors[COLOR_COUNT + 1][3] = {};
  bool same_as(const Frame& o) const {
    return index == o.index && memcmp(colors, o.colors, sizeof colors) == 0;
  }
};

class GifRecorder {
 public:
  bool open(const std::string& file, std::string* why) {
    int err = 0;
    FILE* f = fopen(file.c_str(), "wb");  // with the user's umask, unlike giflib's own open
    if (!f) {
      *why = file + ": " + strerror(errno);
      return false;
    }
    gif_ = EGifOpenFileHandle(dup(fileno(f)), &err);
    fclose(f);
    if (!gif_) {
      *why = file + ": " + GifErrorString(err);
      return false;
    }
    file_ = file;
    return true;
  }
  bool active() const { return gif_ != nullptr; }

  // The screen as shown during one tick.
  void tick(const Screen& screen) {
    if (!gif_) return;
    if (!last_screen_ || memcmp(last_screen_.get(), &screen, sizeof screen) != 0) {
      if (!last_screen_) last_screen_ = std::make_unique<Screen>();
      *last_screen_ = screen;
      Frame now;
      render(screen, &now);
      if (!pending_ || !now.same_as(*pending_)) {
        if (pending_) emit(*pending_, pending_delay_);
        pending_ = std::make_unique<Frame>(std::move(now));
        pending_delay_ = 0;
      }
    }
    ++pending_delay_;
  }

  void finish(const Screen& screen) {
    if (!gif_) return;
    Frame last;
    render(screen, &last);
    if (pending_ && !last.same_as(*pending_)) {
      emit(*pending_, pending_delay_);
      pending_.reset();
    }
    if (!pending_) {
      pending_ = std::make_unique<Frame>(std::move(last));
      pending_delay_ = 0;
    }
    emit(*pending_, pending_delay_ > 0 ? pending_delay_ : 1);
    int err = 0;
    if (EGifCloseFile(gif_, &err) != GIF_OK) fprintf(stderr, "quelvorn: %s: %s\n", file_.c_str(), GifErrorString(err));
    gif_ = nullptr;
  }

 private:
  static void render(const Screen& s, Frame* f) {
    render_indexed(s, f->index.data());
    render_colors(s, f->colors);
  }

  static ColorMapObject* make_map(const Frame& f) {
    GifColorType colors[kGifColors] = {};
    for (int i = 0; i <= COLOR_COUNT; ++i) colors[i] = {f.colors[i][0], f.colors[i][1], f.colors[i][2]};
    return GifMakeMapObject(kGifColors, colors);
  }

  void emit(const Frame& f, int64_t delay) {
    if (!shown_) {
      EGifSetGifVersion(gif_, true);
      ColorMapObject* map = make_map(f);
      EGifPutScreenDesc(gif_, SCREEN_W, SCREEN_H, 8, 0, map);
      GifFreeMapObject(map);
      memcpy(global_colors_, f.colors, sizeof global_colors_);
    }
    // The rectangle that changed since the frame shown before.
    int x0 = 0, y0 = 0, x1 = SCREEN_W - 1, y1 = SCREEN_H - 1;
    const bool recolored = memcmp(global_colors_, f.colors, sizeof global_colors_) != 0;
    if (shown_ && !recolored) {
      x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
      for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
          if (f.index[size_t(y * SCREEN_W + x)] != shown_->index[size_t(y * SCREEN_W + x)]) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            y1 = y;
          }
      if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: one transparent pixel
    }
    while (delay > 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSE_DO_NOT;
      gcb.DelayTime = int(delay > 65535 ? 65535 : delay);
      gcb.TransparentColor = shown_ ? kTransparent : NO_TRANSPARENT_COLOR;
      GifByteType ext[4];
      size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
      ColorMapObject* local = recolored ? make_map(f) : nullptr;
      const int w = x1 - x0 + 1, h = y1 - y0 + 1;
      EGifPutImageDesc(gif_, x0, y0, w, h, false, local);
      if (local) GifFreeMapObject(local);
      std::vector<GifPixelType> line(static_cast<size_t>(w));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const size_t at = size_t(y * SCREEN_W + x);
          const bool same = shown_ && !recolored && f.index[at] == shown_->index[at];
          line[size_t(x - x0)] = GifPixelType(same ? kTransparent : f.index[at]);
        }
        EGifPutLine(gif_, line.data(), w);
      }
      delay -= gcb.DelayTime;
      if (!shown_) shown_ = std::make_unique<Frame>();
      *shown_ = f;
      x0 = y0 = x1 = y1 = 0;  // a longer hold goes on with empty frames
    }
  }

  GifFileType* gif_ = nullptr;
  std::string file_;
  std::unique_ptr<Screen> last_screen_;
  std::unique_ptr<Frame> pending_;
  int64_t pending_delay_ = 0;
  std::unique_ptr<Frame> shown_;
  uint8_t global_colors_[COLOR_COUNT + 1][3] = {};
};

struct Capture {
  bool at_end;
  int64_t when;
  std::string file;
  bool done = false;
};

struct Recording {
  std::vector<Capture> captures;
  std::unique_ptr<Screen> end_screen;  // the screen at the latest clrscr
  bool running = false;                // a wait point has passed with graphics open
  bool closed = false;
  GifRecorder gif;
};

Recording& rec() {
  static Recording* r = new Recording;  // outlives the exit handler that writes "end"
  return *r;
}

void take(Capture& c, const Screen& screen) {
  std::string why;
  if (!write_capture(screen, c.file, &why)) fprintf(stderr, "quelvorn: capture %s\n", why.c_str());
  c.done = true;
}

void finish(const Screen& final_screen) {
  Recording& r = rec();
  if (r.closed) return;
  r.closed = true;
  for (Capture& c : r.captures)
    if (c.at_end && !c.done) take(c, final_screen);
  r.gif.finish(final_screen);
  for (Capture& c : r.captures)
    if (!c.done) fprintf(stderr, "quelvorn: capture at tick %lld not taken: the run ended first\n", (long long)c.when);
}

}  // namespace

bool add_capture(const std::string& arg, std::string* why) {
  const size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size()) {
    *why = "--capture takes WHEN:FILE, with WHEN a tick count or \"end\": '" + arg + "'";
    return false;
  }
  const std::string when = arg.substr(0, colon), file = arg.substr(colon + 1);
  Capture c{false, 0, file};
  if (when == "end") {
    c.at_end = true;
  } else {
    char* stop = nullptr;
    errno = 0;
    long long t = strtoll(when.c_str(), &stop, 10);
    if (*stop || t < 0 || errno || when[0] == '-' || when[0] == '+' || when[0] == ' ') {
      *why = "--capture: WHEN must be a tick count (0 or more) or \"end\": '" + when + "'";
      return false;
    }
    c.when = t;
  }
  if (!capture_format_known(file)) {
    *why = "--capture: " + file + ": unknown format (use .png, .pbm or .txt)";
    return false;
  }
  rec().captures.push_back(c);
  return true;
}

bool set_recording(const std::string& file, std::string* why) {
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".gif") != 0) {
    *why = "--record: " + file + ": the recording is a .gif file";
    return false;
  }
  return rec().gif.open(file, why);
}

void record_tick(int64_t now) {
  Recording& r = rec();
  const Screen& screen = machine().screen;
  if (!machine().graph_open || r.closed) return;
  r.running = true;
  for (Capture& c : r.captures)
    if (!c.at_end && !c.done && c.when <= now) take(c, screen);
  r.gif.tick(screen);
}

void record_before_clear() {
  Recording& r = rec();
  if (!r.end_screen) r.end_screen = std::make_unique<Screen>();
  *r.end_screen = machine().screen;
  if (r.running && r.gif.active()) r.gif.finish(*r.end_screen);
}

void record_close() { finish(rec().end_screen ? *rec().end_screen : machine().screen); }

void record_halt() { finish(machine().screen); }

}  // namespace pc98
