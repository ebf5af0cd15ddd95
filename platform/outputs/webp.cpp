// webp.cpp - the animated WebP writer.
#include "platform/outputs/webp.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pc98 {

namespace {

constexpr int kW = GIF_W, kH = GIF_H;
constexpr int64_t kMsPerHundredth = 10;
constexpr int64_t kMaxDuration = (1 << 24) - 1;  // milliseconds, a 24-bit field
constexpr size_t kMaxQueued = 32;                // frames given to the workers, not yet compressed
constexpr unsigned kMaxWorkers = 4;
constexpr int kMethod = 2;  // libwebp's effort, 0..6: the size asked for at a speed that keeps up

using Rgba = std::vector<uint32_t>;  // kW * kH pixels, R G B A in memory order

uint32_t rgba(const GifColorType& c, uint8_t alpha) {
  const uint8_t px[4] = {c.Red, c.Green, c.Blue, alpha};
  uint32_t v;
  memcpy(&v, px, 4);
  return v;
}

// One rectangle to compress: its pixels and where it goes.
struct Piece {
  std::vector<uint32_t> pixels;
  int x = 0, y = 0, w = 0, h = 0;
  int64_t duration = 0;       // milliseconds
  bool blend = false;         // transparent pixels leave what was there
  std::vector<uint8_t> webp;  // the compressed image, once done
  bool done = false, ok = false;
};

class WebpWriter final : public AnimationWriter {
 public:
  ~WebpWriter() override { finish(); }

  bool open(ByteSink sink) override {
    sink_ = std::move(sink);
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < std::clamp(cores, 1u, kMaxWorkers); ++i) workers_.emplace_back([this] { work(); });
    open_ = true;
    return true;
  }

  void put(GifFrame frame) override {
    Rgba now(size_t(kW) * kH);
    const Table& table = *frame.table;
    const Picture& codes = *frame.picture;
    for (size_t i = 0; i < now.size(); ++i) now[i] = rgba(table[codes[i]], 255);
    const int64_t ms = frame.delay * kMsPerHundredth;
    if (last_.empty()) {
      queue(std::make_shared<Piece>(Piece{now, 0, 0, kW, kH, std::min(ms, kMaxDuration), false, {}, false, false}));
    } else {
      queue(changed(now, std::min(ms, kMaxDuration)));
    }
    // A hold longer than a frame's longest duration goes on with empty frames.
    for (int64_t rest = ms - std::min(ms, kMaxDuration); rest > 0; rest -= std::min(rest, kMaxDuration))
      queue(std::make_shared<Piece>(
          Piece{{0, 0, 0, 0}, 0, 0, 2, 2, std::min(rest, kMaxDuration), true, {}, false, false}));
    last_ = std::move(now);
  }

  bool finish() override {
    if (!open_) return !failed_;
    open_ = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (pieces_.empty()) return !failed_;
    WebPMux* mux = WebPMuxNew();
    bool ok = mux && WebPMuxSetCanvasSize(mux, kW, kH) == WEBP_MUX_OK;
    WebPMuxAnimParams params{0xFF000000u, 0};  // black, repeated for ever
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (const auto& p : pieces_) {
      ok = ok && p->ok;
      if (!ok) break;
      WebPMuxFrameInfo info{};
      info.bitstream = {p->webp.data(), p->webp.size()};
      info.x_offset = p->x;
      info.y_offset = p->y;
      info.duration = int(p->duration);
      info.id = WEBP_CHUNK_ANMF;
      info.dispose_method = WEBP_MUX_DISPOSE_NONE;
      info.blend_method = p->blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
      ok = WebPMuxPushFrame(mux, &info, 0) == WEBP_MUX_OK;
    }
    WebPData out{};
    ok = ok && WebPMuxAssemble(mux, &out) == WEBP_MUX_OK;
    if (ok && !sink_(out.bytes, out.size)) ok = false;
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    pieces_.clear();
    if (!ok) failed_ = true;
    return !failed_;
  }

 private:
  // The rectangle of `now` that differs from the frame before, on even
  // offsets, its unchanged pixels transparent.
  std::shared_ptr<Piece> changed(const Rgba& now, int64_t ms) const {
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    for (int y = 0; y < kH; ++y) {
      const uint32_t* a = &now[size_t(y) * kW];
      const uint32_t* b = &last_[size_t(y) * kW];
      if (memcmp(a, b, size_t(kW) * 4) == 0) continue;
      int l = 0, r = kW - 1;
      while (a[l] == b[l]) ++l;
      while (a[r] == b[r]) --r;
      x0 = std::min(x0, l), x1 = std::max(x1, r);
      if (y0 == kH) y0 = y;
      y1 = y;
    }
    if (x1 < 0) x0 = y0 = 0, x1 = y1 = 1;  // nothing changed: a transparent 2x2
    x0 &= ~1, y0 &= ~1;
    auto p = std::make_shared<Piece>();
    p->x = x0, p->y = y0, p->w = x1 - x0 + 1, p->h = y1 - y0 + 1;
    p->duration = ms;
    p->blend = true;
    p->pixels.resize(size_t(p->w) * size_t(p->h));
    for (int y = 0; y < p->h; ++y)
      for (int x = 0; x < p->w; ++x) {
        const size_t at = size_t(y0 + y) * kW + size_t(x0 + x);
        p->pixels[size_t(y) * size_t(p->w) + size_t(x)] = now[at] == last_[at] ? 0 : now[at];
      }
    return p;
  }

  void queue(std::shared_ptr<Piece> p) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kMaxQueued; });
    pieces_.push_back(p);
    waiting_.push_back(std::move(p));
    ready_.notify_one();
  }

  void work() {
    for (;;) {
      std::shared_ptr<Piece> p;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        p = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_all();
      }
      p->ok = compress(p.get());
      p->pixels = {};
    }
  }

  static bool compress(Piece* p) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return false;
    config.lossless = 1;
    config.method = kMethod;
    config.exact = 0;  // the colour under a transparent pixel is never shown
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return false;
    pic.use_argb = 1;
    pic.width = p->w;
    pic.height = p->h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    bool ok = WebPPictureImportRGBA(&pic, reinterpret_cast<const uint8_t*>(p->pixels.data()), p->w * 4) &&
              WebPEncode(&config, &pic);
    if (ok) p->webp.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return ok;
  }

  ByteSink sink_;
  bool open_ = false;
  bool failed_ = false;
  Rgba last_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::shared_ptr<Piece>> waiting_;  // not yet taken by a worker
  std::vector<std::shared_ptr<Piece>> pieces_;  // every frame, in order
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<AnimationWriter> make_webp_writer() { return std::make_unique<WebpWriter>(); }

}  // namespace pc98
