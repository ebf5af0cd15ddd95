// gif.cpp - the animated GIF writer: each frame a full picture of codes in,
// the bytes of the file out to a sink.
//
// A frame holds only the rectangle that changed against the frame before,
// with unchanged pixels transparent; a hold longer than GIF's 65535
// hundredths goes on with empty frames. Frames are compressed on the ordered
// worker pool, each with an LZW of its own; GIF images do not depend on each
// other, so their blocks go to the sink in order after the header that
// giflib wrote. Delays count hundredths of a second, the tick.
#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/outputs/frames.h"
#include "platform/outputs/pool.h"

namespace pc98 {

namespace {

constexpr int kW = FRAME_W, kH = FRAME_H;
constexpr int64_t kMaxDelay = 65535;  // hundredths, a 16-bit field
constexpr unsigned kWorkers = 4;      // encoders at once
constexpr size_t kInFlight = 32;      // frames given to the encoders, not yet in the file

// The first and last differing pixel of a row of 640, or false.
bool row_span(const uint8_t* a, const uint8_t* b, int* first, int* last) {
  int x = 0;
  while (x < kW && memcmp(a + x, b + x, 8) == 0) x += 8;
  if (x == kW) return false;
  int right = kW - 8;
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

ColorMapObject* make_map(const Palette& palette, int size) {
  std::vector<GifColorType> colors(size_t(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i) colors[i] = {palette[i].r, palette[i].g, palette[i].b};
  return GifMakeMapObject(size, colors.data());
}

// GIF's LZW. Once the table is full it is kept as it is (a "deferred
// clear", which decoders follow) instead of being cleared: the sequences of
// the bands recur through the frame, and a table that has learned them
// packs the rest better than one that starts over.
class Lzw {
 public:
  // Appends the LZW minimum code size, the data sub-blocks and their
  // terminator for `n` pixels of `bits`-bit codes.
  void compress(const uint8_t* pixels, size_t n, int bits, std::vector<uint8_t>* out) {
    const int min = std::max(2, bits);
    const int clear = 1 << min, eoi = clear + 1;
    out_ = out;
    out->push_back(uint8_t(min));
    block_.clear();
    acc_ = 0;
    nacc_ = 0;
    width_ = min + 1;
    child_.assign(size_t(kCodes) << min, 0);
    int next = eoi + 1;
    emit(clear);
    int prefix = pixels[0];
    for (size_t i = 1; i < n; ++i) {
      const int k = pixels[i];
      uint16_t& c = child_[size_t(prefix) << min | size_t(k)];
      if (c) {
        prefix = c;
        continue;
      }
      emit(prefix);
      if (next >= (1 << width_) && width_ < 12) ++width_;
      if (next < kCodes) c = uint16_t(next++);
      prefix = k;
    }
    emit(prefix);
    if (next >= (1 << width_) && width_ < 12) ++width_;
    emit(eoi);
    if (nacc_ > 0) byte(uint8_t(acc_));
    if (!block_.empty()) flush();
    out->push_back(0);
  }

 private:
  static constexpr int kCodes = 4096;
  void emit(int code) {
    acc_ |= uint32_t(code) << nacc_;
    nacc_ += width_;
    while (nacc_ >= 8) {
      byte(uint8_t(acc_));
      acc_ >>= 8;
      nacc_ -= 8;
    }
  }
  void byte(uint8_t b) {
    block_.push_back(b);
    if (block_.size() == 255) flush();
  }
  void flush() {
    out_->push_back(uint8_t(block_.size()));
    out_->insert(out_->end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint16_t> child_;  // the code of prefix + pixel, or 0
  std::vector<uint8_t> block_;
  std::vector<uint8_t>* out_ = nullptr;
  uint32_t acc_ = 0;
  int nacc_ = 0, width_ = 0;
};

// One frame to compress, with the frame before it.
struct Job {
  Frame frame;
  std::shared_ptr<const Picture> was;  // the frame before it, or none
  std::shared_ptr<const Palette> was_palette;
};

class GifWriter final : public AnimationWriter {
 public:
  ~GifWriter() override { finish(); }

  bool open(ByteSink sink) override {
    sink_ = std::move(sink);
    int err = 0;
    gif_ = EGifOpen(this, to_sink, &err);
    if (!gif_) return false;
    pool_ = std::make_unique<OrderedPool<Job, std::vector<uint8_t>>>(
        kWorkers, kInFlight, [this](Job& job) { return encode_frame(job); },
        [this](std::vector<uint8_t>& bytes) {
          if (!sink_.write(bytes.data(), bytes.size())) failed_ = true;
        });
    return true;
  }

  void put(Frame frame) override {
    if (!global_) {
      // The global table: the first frame's colours, with room for the
      // code that marks unchanged pixels.
      global_ = frame.palette;
      global_size_ = table_size(global_->size());
      ColorMapObject* map = make_map(*global_, global_size_);
      EGifSetGifVersion(gif_, true);
      if (EGifPutScreenDesc(gif_, kW, kH, 8, 0, map) != GIF_OK) failed_ = true;
      GifFreeMapObject(map);
    }
    Job job{std::move(frame), last_, last_palette_};
    last_ = job.frame.picture;
    last_palette_ = job.frame.palette;
    pool_->put(std::move(job));
  }

  // Writes what is queued and the trailer. False when any write failed.
  bool finish() override {
    if (!gif_) return !failed_;
    pool_->finish();
    int err = 0;
    if (EGifCloseFile(gif_, &err) != GIF_OK) failed_ = true;
    gif_ = nullptr;
    last_.reset();
    return !failed_;
  }

  size_t peak_frames_held() const override { return pool_ ? pool_->peak_in_flight() : 0; }

 private:
  static int to_sink(GifFileType* gif, const GifByteType* bytes, int n) {
    return static_cast<GifWriter*>(gif->UserData)->sink_.write(bytes, size_t(n)) ? n : 0;
  }

  // The unchanged pixels as transparent, or as their own colours: whichever
  // LZW packs smaller (the first wins most frames).
  std::vector<uint8_t> encode_frame(const Job& job) const {
    thread_local Lzw lzw;
    std::vector<uint8_t> bytes;
    encode(&bytes, &lzw, job, true);
    if (job.was) {
      std::vector<uint8_t> opaque;
      encode(&opaque, &lzw, job, false);
      if (opaque.size() < bytes.size()) bytes.swap(opaque);
    }
    return bytes;
  }

  // One frame's image blocks into `out`: the rectangle that changed since
  // the frame before (the whole picture for the first, or after a change of
  // table), then empty frames for the rest of a long hold.
  void encode(std::vector<uint8_t>* out, Lzw* lzw, const Job& job, bool transparent) const {
    const Frame& f = job.frame;
    const Picture& now = *f.picture;
    // Colours that the global table lacks need a table of the frame's own.
    const bool local = f.palette != global_ && !(f.palette->size() <= global_->size() && extends(*f.palette, *global_));
    const int size = local ? table_size(f.palette->size()) : global_size_;
    const int unchanged = size - 1;
    // Codes of another table mean other colours: such a frame is whole.
    const bool whole = !job.was || (f.palette != job.was_palette && !extends(*f.palette, *job.was_palette));
    int x0 = 0, y0 = 0, x1 = kW - 1, y1 = kH - 1;
    if (!whole) {
      x0 = kW, y0 = kH, x1 = -1, y1 = -1;
      for (int y = 0; y < kH; ++y) {
        int a = 0, b = 0;
        if (!row_span(&now[size_t(y) * kW], &(*job.was)[size_t(y) * kW], &a, &b)) continue;
        x0 = std::min(x0, a);
        x1 = std::max(x1, b);
        if (y0 == kH) y0 = y;
        y1 = y;
      }
      if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: one unchanged pixel
    }
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const bool marks = !whole && transparent;
    put_control(out, f.ticks, marks ? unchanged : NO_TRANSPARENT_COLOR);
    put_descriptor(out, x0, y0, w, h, local ? f.palette.get() : nullptr, size);
    std::vector<uint8_t> pixels(size_t(w) * size_t(h));
    for (int y = y0; y <= y1; ++y) {
      const uint8_t* __restrict is = &now[size_t(y) * kW + size_t(x0)];
      uint8_t* __restrict px = &pixels[size_t(y - y0) * size_t(w)];
      if (!marks) {
        memcpy(px, is, size_t(w));
      } else {
        const uint8_t* __restrict was = &(*job.was)[size_t(y) * kW + size_t(x0)];
        const auto mark = uint8_t(unchanged);
        for (int x = 0; x < w; ++x) px[x] = is[x] == was[x] ? mark : is[x];
      }
    }
    lzw->compress(pixels.data(), pixels.size(), code_bits(size), out);
    // A hold longer than GIF's longest delay goes on with empty frames.
    for (int64_t rest = f.ticks - piece(f.ticks); rest > 0; rest -= piece(rest)) {
      const uint8_t px = uint8_t(unchanged);
      put_control(out, rest, unchanged);
      put_descriptor(out, 0, 0, 1, 1, local ? f.palette.get() : nullptr, size);
      lzw->compress(&px, 1, code_bits(size), out);
    }
  }

  // The part of a hold that one frame shows: at most GIF's longest delay,
  // and never leaving a last piece of a single hundredth, which players
  // would stretch.
  static int64_t piece(int64_t rest) {
    if (rest <= kMaxDelay) return rest;
    return rest - kMaxDelay >= 2 ? kMaxDelay : kMaxDelay - 2;
  }

  // True when `a` begins with all of `b`: codes of `b` mean the same in `a`.
  static bool extends(const Palette& a, const Palette& b) {
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
  }

  static void put_u16(std::vector<uint8_t>* out, int v) {
    out->push_back(uint8_t(v & 0xFF));
    out->push_back(uint8_t(v >> 8));
  }

  // A graphic control extension: the delay, disposal "do not", the
  // transparent code.
  static void put_control(std::vector<uint8_t>* out, int64_t delay, int transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = int(piece(delay));
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    out->insert(out->end(), {0x21, GRAPHICS_EXT_FUNC_CODE, uint8_t(n)});
    out->insert(out->end(), ext, ext + n);
    out->push_back(0);
  }

  // An image descriptor, and the local colour table if there is one.
  static void put_descriptor(std::vector<uint8_t>* out, int x, int y, int w, int h, const Palette* local, int size) {
    out->push_back(0x2C);
    put_u16(out, x);
    put_u16(out, y);
    put_u16(out, w);
    put_u16(out, h);
    out->push_back(local ? uint8_t(0x80 | (code_bits(size) - 1)) : 0);
    if (!local) return;
    for (int i = 0; i < size; ++i) {
      const Rgb c = size_t(i) < local->size() ? (*local)[size_t(i)] : Rgb{};
      out->insert(out->end(), {c.r, c.g, c.b});
    }
  }

  // The bits of a code into a table of `size` entries (a power of 2).
  static int code_bits(int size) {
    int bits = 1;
    while ((1 << bits) < size) ++bits;
    return bits;
  }

  ByteSink sink_;
  GifFileType* gif_ = nullptr;  // the file's own encoder: header and trailer
  std::unique_ptr<OrderedPool<Job, std::vector<uint8_t>>> pool_;
  std::atomic<bool> failed_ = false;
  // Set by the first frame, then only read.
  std::shared_ptr<const Palette> global_;
  int global_size_ = 0;
  // The thread that puts frames: the frame put before.
  std::shared_ptr<const Picture> last_;
  std::shared_ptr<const Palette> last_palette_;
};

}  // namespace

std::unique_ptr<AnimationWriter> make_gif_writer() { return std::make_unique<GifWriter>(); }

}  // namespace pc98
