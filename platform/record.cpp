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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/outfile.h"
#include "platform/record.h"
#include "platform/render.h"

namespace pc98 {

namespace {

constexpr int kPixels = SCREEN_W * SCREEN_H;
constexpr int kMaxColors = 255;        // a GIF table holds 256; one code marks "unchanged"
constexpr int64_t kMaxDelay = 65535;   // hundredths, a 16-bit field
constexpr size_t kMaxQueued = 32;      // frames given to the encoders, not yet in the file

// A picture as codes into a table of distinct colours. The 17 entries
// (16 palette colours and the text) often share colours (the program's
// palette gives one colour to several combinations of planes), and a frame
// only needs to carry the pixels whose colour changed, so the codes are
// per colour, not per entry.
using Picture = std::vector<uint8_t>;
using Table = std::vector<GifColorType>;

// One frame for the encoder: a picture, its colours and how long it shows.
struct Frame {
  std::shared_ptr<const Picture> picture;
  std::shared_ptr<const Table> table;  // shared by frames until a colour is added
  int64_t delay = 0;
};

// The first and last differing pixel of a row of 640, or false.
bool row_span(const uint8_t* a, const uint8_t* b, int* first, int* last) {
  int x = 0;
  while (x < SCREEN_W && memcmp(a + x, b + x, 8) == 0) x += 8;
  if (x == SCREEN_W) return false;
  int right = SCREEN_W - 8;
  while (memcmp(a + right, b + right, 8) == 0) right -= 8;
  while (a[x] == b[x]) ++x;
  right += 7;
  while (a[right] == b[right]) --right;
  *first = x;
  *last = right;
  return true;
}

// Entries of a colour table that holds `colors` and one code more.
int table_size(size_t colors) {
  int n = 2;
  while (size_t(n) < colors + 1) n *= 2;
  return n;
}

ColorMapObject* make_map(const Table& table, int size) {
  Table colors(size_t(size), GifColorType{0, 0, 0});
  std::copy(table.begin(), table.end(), colors.begin());
  return GifMakeMapObject(size, colors.data());
}

// The GIF file. Frames are compressed by worker threads, each with a giflib
// encoder of its own that writes into memory; GIF images do not depend on
// each other, so their blocks go into the file in order after the header
// that giflib wrote there. A frame holds the rectangle that changed since
// the frame before it, the rest transparent.
class GifEncoder {
 public:
  ~GifEncoder() { close(); }

  bool open(const std::string& file, std::string* why) {
    if (!out_.open(file, why)) return false;
    int err = 0;
    gif_ = EGifOpen(&out_, to_file, &err);
    if (!gif_) {
      *why = file + ": " + GifErrorString(err);
      out_.abandon();
      return false;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < std::clamp(cores, 1u, kMaxWorkers); ++i) workers_.emplace_back([this] { work(); });
    return true;
  }

  // The temporary file being written, for removal by a signal.
  const std::string& temp() const { return out_.temp(); }

  void put(Frame frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return in_flight_ < kMaxQueued; });
    if (!global_) {
      // The global table: the first frame's colours, with room for the
      // code that marks unchanged pixels.
      global_ = frame.table;
      global_size_ = table_size(global_->size());
      ColorMapObject* map = make_map(*global_, global_size_);
      EGifSetGifVersion(gif_, true);
      if (EGifPutScreenDesc(gif_, SCREEN_W, SCREEN_H, 8, 0, map) != GIF_OK) failed_ = true;
      GifFreeMapObject(map);
    }
    Job job{next_seq_++, std::move(frame), last_, last_table_};
    last_ = job.frame.picture;
    last_table_ = job.frame.table;
    queue_.push_back(std::move(job));
    ++in_flight_;
    ready_.notify_one();
  }

  const std::string& file() const { return out_.target(); }

  // Writes what is queued and puts the file in place; with `keep` false,
  // removes it instead. False when it could not be written in full.
  bool close(bool keep = true) {
    if (!gif_) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    int err = 0;
    if (EGifCloseFile(gif_, &err) != GIF_OK) failed_ = true;
    gif_ = nullptr;
    if (!keep) {
      out_.abandon();
      return true;
    }
    if (failed_) out_.fail(EIO);
    std::string why;
    if (out_.commit(&why)) return true;
    fprintf(stderr, "quelvorn: %s: the recording could not be written in full\n", why.c_str());
    note_output_failure();
    return false;
  }

 private:
  static constexpr unsigned kMaxWorkers = 4;

  struct Job {
    uint64_t seq;
    Frame frame;
    std::shared_ptr<const Picture> was;  // the frame before it, or none
    std::shared_ptr<const Table> was_table;
  };

  static int to_file(GifFileType* gif, const GifByteType* bytes, int n) {
    return static_cast<OutFile*>(gif->UserData)->write(bytes, size_t(n)) ? n : 0;
  }
  static int to_memory(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* sink = static_cast<std::vector<uint8_t>*>(gif->UserData);
    sink->insert(sink->end(), bytes, bytes + n);
    return n;
  }

  void work() {
    std::vector<uint8_t> sink;
    GifFileType* gif = nullptr;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!gif) gif = memory_encoder(&sink);
      sink.clear();
      if (!gif || !encode(gif, job)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
      }
      job = Job{job.seq, {}, {}, {}};  // the pictures are not needed any more
      std::lock_guard<std::mutex> lock(mutex_);
      done_.emplace(job.seq, std::move(sink));
      sink = {};
      // Everything that is next in line goes into the file.
      for (auto it = done_.begin(); it != done_.end() && it->first == next_write_; it = done_.erase(it)) {
        if (!out_.write(it->second.data(), it->second.size())) failed_ = true;
        ++next_write_;
        --in_flight_;
      }
      room_.notify_all();
    }
    if (gif) {
      int err = 0;
      EGifCloseFile(gif, &err);  // its header and trailer are not used
    }
  }

  // An encoder into `sink` that has already written its (unused) header.
  GifFileType* memory_encoder(std::vector<uint8_t>* sink) const {
    int err = 0;
    GifFileType* gif = EGifOpen(sink, to_memory, &err);
    if (!gif) return nullptr;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = make_map(*global_, global_size_);
    EGifPutScreenDesc(gif, SCREEN_W, SCREEN_H, 8, 0, map);
    GifFreeMapObject(map);
    return gif;
  }

  bool encode(GifFileType* gif, const Job& job) const {
    const Frame& f = job.frame;
    const Picture& now = *f.picture;
    // Colours that the global table lacks need a table of the frame's own.
    const bool local = f.table != global_ && !(f.table->size() <= global_->size() && extends(*f.table, *global_));
    const int size = local ? table_size(f.table->size()) : global_size_;
    const int unchanged = size - 1;
    // Codes of another table mean other colours: such a frame is whole.
    const bool whole = !job.was || (f.table != job.was_table && !extends(*f.table, *job.was_table));
    int x0 = 0, y0 = 0, x1 = SCREEN_W - 1, y1 = SCREEN_H - 1;
    if (!whole) {
      x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
      for (int y = 0; y < SCREEN_H; ++y) {
        int a = 0, b = 0;
        if (!row_span(&now[size_t(y) * SCREEN_W], &(*job.was)[size_t(y) * SCREEN_W], &a, &b)) continue;
        x0 = std::min(x0, a);
        x1 = std::max(x1, b);
        if (y0 == SCREEN_H) y0 = y;
        y1 = y;
      }
      if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: one unchanged pixel
    }
    const int w = x1 - x0 + 1;
    bool ok = put_control(gif, f.delay, whole ? NO_TRANSPARENT_COLOR : unchanged) &&
              put_image(gif, x0, y0, w, y1 - y0 + 1, local ? f.table.get() : nullptr, size);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = y0; ok && y <= y1; ++y) {
      const uint8_t* __restrict is = &now[size_t(y) * SCREEN_W + size_t(x0)];
      GifPixelType* __restrict out = line.data();
      if (whole) {
        memcpy(out, is, size_t(w));
      } else {
        const uint8_t* __restrict was = &(*job.was)[size_t(y) * SCREEN_W + size_t(x0)];
        const auto mark = GifPixelType(unchanged);
        for (int x = 0; x < w; ++x) out[x] = is[x] == was[x] ? mark : is[x];
      }
      ok = EGifPutLine(gif, out, w) == GIF_OK;
    }
    // A hold longer than GIF's longest delay goes on with empty frames.
    for (int64_t rest = f.delay - std::min(f.delay, kMaxDelay); ok && rest > 0; rest -= std::min(rest, kMaxDelay)) {
      GifPixelType px = GifPixelType(unchanged);
      ok = put_control(gif, rest, unchanged) && put_image(gif, 0, 0, 1, 1, local ? f.table.get() : nullptr, size) &&
           EGifPutLine(gif, &px, 1) == GIF_OK;
    }
    return ok;
  }

  // True when `a` begins with all of `b`: codes of `b` mean the same in `a`.
  static bool extends(const Table& a, const Table& b) {
    if (a.size() < b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
      if (a[i].Red != b[i].Red || a[i].Green != b[i].Green || a[i].Blue != b[i].Blue) return false;
    return true;
  }

  static bool put_control(GifFileType* gif, int64_t delay, int transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = int(std::min(delay, kMaxDelay));
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
  }

  static bool put_image(GifFileType* gif, int x, int y, int w, int h, const Table* local, int size) {
    ColorMapObject* map = local ? make_map(*local, size) : nullptr;
    const bool ok = EGifPutImageDesc(gif, x, y, w, h, false, map) == GIF_OK;
    if (map) GifFreeMapObject(map);
    return ok;
  }

  OutFile out_;
  GifFileType* gif_ = nullptr;  // the file's own encoder: header and trailer
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  std::map<uint64_t, std::vector<uint8_t>> done_;  // compressed, waiting for their turn
  uint64_t next_seq_ = 0, next_write_ = 0;
  size_t in_flight_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  // Set by the first frame, then only read.
  std::shared_ptr<const Table> global_;
  int global_size_ = 0;
  // The thread that puts frames: the frame put before.
  std::shared_ptr<const Picture> last_;
  std::shared_ptr<const Table> last_table_;
};

// The recording: follows the screen tick by tick and hands the encoder one
// frame for each run of ticks with the same picture.
class GifRecorder {
 public:
  bool open(const std::string& file, std::string* why) { return active_ = encoder_.open(file, why); }
  bool active() const { return active_; }
  const std::string& temp() const { return encoder_.temp(); }

  // Leaves the target as it was: no frame ever reached the file.
  void discard(const char* why) {
    if (!active_) return;
    active_ = false;
    encoder_.close(false);
    fprintf(stderr, "quelvorn: %s not written: %s\n", encoder_.file().c_str(), why);
  }

  // The screen as shown during one tick.
  void tick(const Screen& screen) {
    if (!active_) return;
    follow(screen);
    ++held_;
  }

  // The last picture: shown for a tick if no wait point saw it.
  void finish(const Screen& screen) {
    if (!active_) return;
    follow(screen);
    encoder_.put(Frame{std::move(pending_), pending_table_, std::max<int64_t>(held_, 1)});
    encoder_.close();
    active_ = false;
  }

 private:
  // Takes in the screen; a picture unlike the one held ends that one's frame.
  void follow(const Screen& screen) {
    if (update(screen) && held_ && changed()) {
      encoder_.put(Frame{std::move(pending_), pending_table_, held_});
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

  // Brings `current_` up to `s`, rendering only the rows that changed.
  // False when nothing changed.
  bool update(const Screen& s) {
    const bool first = !last_screen_;
    if (!first && memcmp(last_screen_.get(), &s, sizeof s) == 0) return false;
    if (first) {
      last_screen_ = std::make_unique<Screen>();
      current_ = std::make_unique<Picture>(kPixels);
    }
    uint8_t colors[COLOR_COUNT + 1][3];
    render_colors(s, colors);
    uint8_t lut[COLOR_COUNT + 1];
    const bool recolored = !map_colors(colors, lut);
    const bool all = first || recolored || memcmp(lut, lut_, sizeof lut) != 0;
    memcpy(lut_, lut, sizeof lut);
    const Screen& was = *last_screen_;
    int y = 0;
    while (y < SCREEN_H) {
      if (!all && !screen_row_changed(was, s, y)) {
        ++y;
        continue;
      }
      int end = y + 1;
      while (end < SCREEN_H && (all || screen_row_changed(was, s, end))) ++end;
      uint8_t* out = current_->data() + size_t(y) * SCREEN_W;
      render_indexed(s, current_->data(), y, end);
      for (size_t i = 0, n = size_t(end - y) * SCREEN_W; i < n; ++i) out[i] = lut[out[i]];
      y = end;
    }
    *last_screen_ = s;
    return true;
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
        while (c < t.size() && !(t[c].Red == colors[i][0] && t[c].Green == colors[i][1] && t[c].Blue == colors[i][2])) ++c;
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

  GifEncoder encoder_;
  bool active_ = false;
  std::shared_ptr<const Table> table_ = std::make_shared<Table>();
  uint8_t lut_[COLOR_COUNT + 1] = {};
  std::unique_ptr<Screen> last_screen_;
  std::unique_ptr<Picture> current_;        // the screen's latest picture
  std::unique_ptr<Picture> pending_;        // the picture shown since `held_` ticks
  std::shared_ptr<const Table> pending_table_;
  int64_t held_ = 0;
};

struct Capture {
  bool at_end;
  int64_t when;
  std::string file;
  bool done = false;
};

struct Recording {
  std::vector<Capture> captures;
  std::string gif_target;              // the last --record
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
  if (!write_capture(screen, c.file, &why)) {
    fprintf(stderr, "quelvorn: capture %s\n", why.c_str());
    note_output_failure();
  }
  c.done = true;
}

// The file's identity, if it exists.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (a == b) return true;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
  rec().gif_target = file;
  return true;
}

bool open_outputs(const std::vector<std::string>& inputs, std::string* why) {
  Recording& r = rec();
  std::vector<std::pair<std::string, std::string>> targets;  // option, file
  for (const Capture& c : r.captures) targets.push_back({"--capture", c.file});
  if (!r.gif_target.empty()) targets.push_back({"--record", r.gif_target});
  for (const auto& [option, file] : targets)
    for (const std::string& in : inputs)
      if (same_file(file, in)) {
        *why = option + ": " + file + " is also an input of the run; it would be overwritten";
        return false;
      }
  return r.gif_target.empty() || r.gif.open(r.gif_target, why);
}

const char* recording_temp_file() { return rec().gif.temp().c_str(); }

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

void record_unused() {
  Recording& r = rec();
  if (r.closed) return;
  r.closed = true;
  r.gif.discard("the run showed no graphics");
  for (Capture& c : r.captures)
    fprintf(stderr, "quelvorn: capture %s not taken: the run showed no graphics\n", c.file.c_str());
}

}  // namespace pc98
