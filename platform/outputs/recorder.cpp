// recorder.cpp - the recording (--record FILE.gif or FILE.webp): the screen
// at the times of FrameTimes (frames.h), in the colours it was shown in,
// given to the file's writer.
//
// The recording starts at the first wait point after graphics open (the
// screen is prepared by then) and ends at the next clrscr, the start of the
// end sequence, or when the run ends. It is written under a temporary name
// beside the target and renamed to it when complete (outfile.h).
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/outputs/frames.h"
#include "platform/outputs/outfile.h"
#include "platform/outputs/outputs.h"
#include "platform/process/process.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

// The code of each of the screen's 17 colours in `palette`, the colours it
// lacks added to a copy (frames already given keep theirs). A palette that
// would hold more than a frame's colours starts over with the screen's
// colours alone: false then, as any code may now mean another colour.
bool map_colors(const uint8_t colors[COLOR_COUNT + 1][3], uint8_t lut[COLOR_COUNT + 1],
                std::shared_ptr<const Palette>* palette) {
  for (int pass = 0;; ++pass) {
    std::shared_ptr<Palette> grown;
    bool fits = true;
    for (int i = 0; i <= COLOR_COUNT && fits; ++i) {
      const Palette& p = grown ? *grown : **palette;
      const Rgb want{colors[i][0], colors[i][1], colors[i][2]};
      const size_t c = size_t(std::find(p.begin(), p.end(), want) - p.begin());
      if (c == p.size()) {
        if (p.size() == FRAME_MAX_COLORS) {
          fits = false;
          break;
        }
        if (!grown) grown = std::make_shared<Palette>(**palette);
        grown->push_back(want);
      }
      lut[i] = uint8_t(c);
    }
    if (fits) {
      if (grown) *palette = grown;  // codes so far keep their colours
      return pass == 0;
    }
    *palette = std::make_shared<Palette>();
  }
}

class Recorder final : public ScreenObserver {
 public:
  explicit Recorder(std::unique_ptr<AnimationWriter> writer) : writer_(std::move(writer)) {}
  ~Recorder() override { stop(false); }

  bool open(const std::string& file, std::string* why) {
    if (!out_.open(file, why)) return false;
    ByteSink sink{[this](const uint8_t* b, size_t n) { return out_.write(b, n); },
                  [this](uint64_t at, const uint8_t* b, size_t n) { return out_.rewrite(at, b, n); }};
    if (!writer_->open(std::move(sink))) {
      *why = file + ": cannot start the encoder";
      out_.abandon();
      return false;
    }
    active_ = true;
    return true;
  }

  void tick(int64_t t, const ScreenFrame& frame) override {
    if (!active_) return;
    if (times_.look(t)) follow(frame);
    times_.passed();
  }
  void text_cleared(const ScreenFrame& frame) override {
    if (times_.started()) finish(frame);
  }
  void run_ended(RunEnd how, const ScreenFrame* frame) override {
    if (how == RunEnd::NO_GRAPHICS) {
      if (active_) {
        fprintf(stderr, "quelvorn: %s not written: the run showed no graphics\n", out_.target().c_str());
        note_output_failure();
      }
      stop(false);
      return;
    }
    finish(*frame);
  }

 private:
  // The last screen, as FrameTimes::end places it.
  void finish(const ScreenFrame& frame) {
    if (!active_) return;
    if (!times_.started()) follow(frame);  // no wait point saw the screen at all
    const FrameTimes::Ending e = times_.end(update(frame) && changed());
    if (e.held) writer_->put(Frame{std::move(pending_), pending_palette_, e.held});
    if (e.last_is_new || !pending_) {
      pending_ = std::make_unique<Picture>(*current_);
      pending_palette_ = palette_;
    }
    writer_->put(Frame{std::move(pending_), pending_palette_, e.last});
    stop(true);
  }

  // Ends the file: put in place when `keep` and every write succeeded,
  // otherwise removed.
  void stop(bool keep) {
    if (!active_) return;
    active_ = false;
    const bool written = writer_->finish();
    if (!keep) {
      out_.abandon();
      return;
    }
    if (!written) out_.fail(EIO);
    std::string why;
    if (out_.commit(&why)) return;
    fprintf(stderr, "quelvorn: %s: the recording could not be written in full\n", why.c_str());
    note_output_failure();
  }

  // A look at the screen: a picture unlike the one held ends that one's
  // frame and starts one of its own.
  void follow(const ScreenFrame& frame) {
    if (!(update(frame) && (!times_.started() || changed()))) return;
    const int64_t ended = times_.start();
    if (ended) writer_->put(Frame{std::move(pending_), pending_palette_, ended});
    pending_ = std::make_unique<Picture>(*current_);
    pending_palette_ = palette_;
  }

  // The latest picture differs from the one held (a new table may mean
  // other colours for the same codes).
  bool changed() const { return palette_ != pending_palette_ || *current_ != *pending_; }

  // Brings `current_` up to the screen through the shared picture, mapping
  // only the rows that changed. False when nothing changed.
  bool update(const ScreenFrame& frame) {
    ScreenPicture& picture = frame.picture();
    if (reader_ < 0) reader_ = picture.add_reader();
    const bool first = !current_;
    if (first) current_ = std::make_unique<Picture>(size_t(SCREEN_W) * SCREEN_H);
    uint8_t lut[COLOR_COUNT + 1];
    bool recolored = false;
    if (first || colors_seen_ != picture.colors_version()) {
      recolored = !map_colors(picture.colors(), lut, &palette_);
      colors_seen_ = picture.colors_version();
    } else {
      memcpy(lut, lut_, sizeof lut);
    }
    const bool all = first || recolored || memcmp(lut, lut_, sizeof lut) != 0;
    memcpy(lut_, lut, sizeof lut);
    const ScreenPicture::Changes& changes = picture.changes(reader_);
    const bool any = all || changes.first < changes.end;
    const uint8_t* index = picture.index();
    uint8_t* out = current_->data();
    if (all) {
      for (size_t i = 0; i < size_t(SCREEN_W) * SCREEN_H; ++i) out[i] = lut[index[i]];
    } else {
      for (int y = changes.first; y < changes.end; ++y)
        for (int w = 0; w < 2; ++w)
          for (uint64_t bits = changes.rows[y].bits[w]; bits; bits &= bits - 1) {
            const size_t at = size_t(y) * SCREEN_W + size_t(64 * w + std::countr_zero(bits)) * 8;
            for (size_t i = at; i < at + 8; ++i) out[i] = lut[index[i]];
          }
    }
    picture.seen(reader_);
    return any;
  }

  int reader_ = -1;  // of the run's picture, taken at the first look
  OutFile out_;
  std::unique_ptr<AnimationWriter> writer_;  // the GIF or WebP file
  bool active_ = false;
  FrameTimes times_;
  std::shared_ptr<const Palette> palette_ = std::make_shared<Palette>();
  uint8_t lut_[COLOR_COUNT + 1] = {};
  uint64_t colors_seen_ = 0;
  std::unique_ptr<Picture> current_;  // the screen's latest picture
  std::unique_ptr<Picture> pending_;  // the picture of the frame held
  std::shared_ptr<const Palette> pending_palette_;
};

}  // namespace

std::unique_ptr<ScreenObserver> make_recorder(const std::string& file, std::string* why) {
  auto writer = ends_with(file, ".webp") ? make_webp_writer() : make_gif_writer();
  auto r = std::make_unique<Recorder>(std::move(writer));
  if (!r->open(file, why)) return nullptr;
  return r;
}

}  // namespace pc98
