// gif.cpp - the animated GIF writer.
#include "platform/gif.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace pc98 {

namespace {

constexpr int SCREEN_W = GIF_W, SCREEN_H = GIF_H;
constexpr int64_t kMaxDelay = 65535;  // hundredths, a 16-bit field
constexpr size_t kMaxQueued = 32;     // frames given to the encoders, not yet in the file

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

}  // namespace

// Frames are compressed by worker threads, each with a giflib encoder of its
// own that writes into memory; GIF images do not depend on each other, so
// their blocks go to the sink in order after the header that giflib wrote.
// A frame holds the rectangle that changed since the frame before it, the
// rest transparent.
class GifWriter::Impl {
 public:
  ~Impl() { finish(); }

  bool open(ByteSink sink) {
    sink_ = std::move(sink);
    int err = 0;
    gif_ = EGifOpen(this, to_sink, &err);
    if (!gif_) return false;
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < std::clamp(cores, 1u, kMaxWorkers); ++i) workers_.emplace_back([this] { work(); });
    return true;
  }

  void put(GifFrame frame) {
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

  // Writes what is queued and the trailer. False when any write failed.
  bool finish() {
    if (!gif_) return !failed_;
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
    return !failed_;
  }

 private:
  static constexpr unsigned kMaxWorkers = 4;

  struct Job {
    uint64_t seq;
    GifFrame frame;
    std::shared_ptr<const Picture> was;  // the frame before it, or none
    std::shared_ptr<const Table> was_table;
  };

  static int to_sink(GifFileType* gif, const GifByteType* bytes, int n) {
    return static_cast<Impl*>(gif->UserData)->sink_(bytes, size_t(n)) ? n : 0;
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
        if (!sink_(it->second.data(), it->second.size())) failed_ = true;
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
    const GifFrame& f = job.frame;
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

  ByteSink sink_;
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

GifWriter::GifWriter() : impl_(std::make_unique<Impl>()) {}
GifWriter::~GifWriter() = default;
bool GifWriter::open(ByteSink sink) { return impl_->open(std::move(sink)); }
void GifWriter::put(GifFrame frame) { impl_->put(std::move(frame)); }
bool GifWriter::finish() { return impl_->finish(); }

}  // namespace pc98
