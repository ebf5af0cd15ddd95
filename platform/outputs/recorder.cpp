// recorder.cpp - the recording (--record FILE.gif or FILE.webp): a frame every 2/100 s
// while the screen changes, each showing the screen as the last pass at or
// before its start left it; frames that would repeat the one before only
// lengthen it. GIF counts delays in hundredths of a second, the tick.
//
// The recording starts at the first wait point after graphics open (the
// screen is prepared by then) and ends at the next clrscr, the start of the
// end sequence, or when the run ends. It is written under a temporary name
// beside the target and renamed to it when complete.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/core.h"
#include "platform/outputs/gif.h"
#include "platform/outputs/outfile.h"
#include "platform/outputs/outputs.h"
#include "platform/outputs/webp.h"
#include "platform/render/render.h"

namespace pc98 {

namespace {

constexpr int kMaxColors = GIF_MAX_COLORS;
// A frame lasts at least 2/100 s: browsers and most players show a shorter
// one for 1/10 s. The original screen showed the video memory at each
// refresh of its monitor (56 Hz), never every tick.
constexpr int64_t kFrameTicks = 2;

class Recorder final : public ScreenObserver {
 public:
  Recorder(std::shared_ptr<ScreenPicture> picture, std::unique_ptr<AnimationWriter> writer)
      : picture_(std::move(picture)), reader_(picture_->add_reader()), gif_(std::move(writer)) {}
  ~Recorder() override { stop(false); }

  bool open(const std::string& file, std::string* why) {
    if (!out_.open(file, why)) return false;
    if (!gif_->open([this](const uint8_t* b, size_t n) { return out_.write(b, n); })) {
      *why = file + ": cannot start the encoder";
      out_.abandon();
      return false;
    }
    active_ = true;
    return true;
  }
  const std::string& temp() const { return out_.temp(); }

  void tick(int64_t t, const Screen& screen) override {
    if (!active_) return;
    if (!running_) first_tick_ = t;
    running_ = true;
    if ((t - first_tick_) % kFrameTicks == 0) follow(screen);
    ++held_;
  }
  void text_cleared(const Screen& screen) override {
    if (running_) finish(screen);
  }
  void run_ended(RunEnd how, const Screen* screen) override {
    if (how == RunEnd::NO_GRAPHICS) {
      if (active_) fprintf(stderr, "quelvorn: %s not written: the run showed no graphics\n", out_.target().c_str());
      stop(false);
      return;
    }
    finish(*screen);
  }

 private:
  // The last picture: shown for a tick if no wait point saw it.
  // The screen as the run ended may come within a frame's time: it takes
  // the rest of that time, and the frame before keeps at least its own.
  void finish(const Screen& screen) {
    if (!active_) return;
    if (!pending_) follow(screen);  // no wait point saw the screen at all
    if (update(screen) && changed()) {
      if (held_ > kFrameTicks) {
        gif_->put(GifFrame{std::move(pending_), pending_table_, held_ - 1});
        held_ = 1;
      }
      pending_ = std::make_unique<Picture>(*current_);
      pending_table_ = table_;
    }
    gif_->put(GifFrame{std::move(pending_), pending_table_, std::max<int64_t>(held_, kFrameTicks)});
    stop(true);
  }

  // Ends the file: put in place when `keep` and every write succeeded,
  // otherwise removed.
  void stop(bool keep) {
    if (!active_) return;
    active_ = false;
    const bool written = gif_->finish();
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

  // Takes in the screen; a picture unlike the one held ends that one's frame.
  void follow(const Screen& screen) {
    if (update(screen) && held_ && changed()) {
      gif_->put(GifFrame{std::move(pending_), pending_table_, held_});
      held_ = 0;
    }
    if (!held_) {
      pending_ = std::make_unique<Picture>(*current_);
      pending_table_ = table_;
    }
  }

  // The latest picture differs from the one held (a new table may mean
  // other colours for the same codes).
  bool changed() const { return table_ != pending_table_ || *current_ != *pending_; }

  // Brings `current_` up to the screen through the shared picture, mapping
  // only the rows that changed. False when nothing changed.
  bool update(const Screen& s) {
    picture_->update(s);
    const bool first = !current_;
    if (first) current_ = std::make_unique<Picture>(size_t(SCREEN_W) * SCREEN_H);
    uint8_t lut[COLOR_COUNT + 1];
    bool recolored = false;
    if (first || colors_seen_ != picture_->colors_version()) {
      recolored = !map_colors(picture_->colors(), lut);
      colors_seen_ = picture_->colors_version();
    } else {
      memcpy(lut, lut_, sizeof lut);
    }
    const bool all = first || recolored || memcmp(lut, lut_, sizeof lut) != 0;
    memcpy(lut_, lut, sizeof lut);
    const ScreenPicture::Changes& changes = picture_->changes(reader_);
    const bool any = all || changes.first < changes.end;
    const uint8_t* index = picture_->index();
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
    picture_->seen(reader_);
    return any;
  }

  // The code of each of the 17 colours, new colours added to the table. A
  // table that would overflow is replaced by a new one: false then.
  bool map_colors(const uint8_t colors[COLOR_COUNT + 1][3], uint8_t lut[COLOR_COUNT + 1]) {
    for (int pass = 0;; ++pass) {
      std::shared_ptr<Table> grown;
      bool fits = true;
      for (int i = 0; i <= COLOR_COUNT && fits; ++i) {
        const Table& t = grown ? *grown : *table_;
        size_t c = 0;
        while (c < t.size() && !(t[c].Red == colors[i][0] && t[c].Green == colors[i][1] && t[c].Blue == colors[i][2]))
          ++c;
        if (c == t.size()) {
          if (t.size() == kMaxColors) {
            fits = false;
            break;
          }
          if (!grown) grown = std::make_shared<Table>(*table_);
          grown->push_back({colors[i][0], colors[i][1], colors[i][2]});
        }
        lut[i] = uint8_t(c);
      }
      if (fits) {
        if (grown) table_ = grown;  // codes so far keep their colours
        return pass == 0;
      }
      table_ = std::make_shared<Table>();
    }
  }

  std::shared_ptr<ScreenPicture> picture_;
  int reader_;
  OutFile out_;
  std::unique_ptr<AnimationWriter> gif_;  // the GIF or WebP file
  bool active_ = false;
  bool running_ = false;  // a wait point has passed with graphics open
  std::shared_ptr<const Table> table_ = std::make_shared<Table>();
  uint8_t lut_[COLOR_COUNT + 1] = {};
  uint64_t colors_seen_ = 0;
  std::unique_ptr<Picture> current_;  // the screen's latest picture
  std::unique_ptr<Picture> pending_;  // the picture shown since `held_` ticks
  std::shared_ptr<const Table> pending_table_;
  int64_t held_ = 0;
  int64_t first_tick_ = 0;  // frames start every kFrameTicks from it
};

}  // namespace

std::unique_ptr<ScreenObserver> make_recorder(const std::string& file, std::shared_ptr<ScreenPicture> picture,
                                              std::string* temp, std::string* why) {
  const bool webp = ends_with(file, ".webp");
  std::unique_ptr<AnimationWriter> writer;
  if (webp)
    writer = make_webp_writer();
  else
    writer = std::make_unique<GifWriter>();
  auto r = std::make_unique<Recorder>(std::move(picture), std::move(writer));
  if (!r->open(file, why)) return nullptr;
  *temp = r->temp();
  return r;
}

}  // namespace pc98
