// webp.cpp - the animated WebP writer: lossless (libwebp), exact in colour,
// the same frames and times as the GIF, in milliseconds.
//
// Each frame keeps only the rectangle that changed since the one before
// (its offsets even, as WebP stores them), the unchanged pixels transparent
// and blended over what was there, so that it plays in every current
// browser. The rectangles are independent lossless images, found and
// compressed on the ordered worker pool and written to the sink in the
// container's own chunks as each is done: libwebpmux would hold the whole
// file in memory until the end. The RIFF header's size, known only then, is
// written last over the one the file began with.
//
// Memory: the rectangle of a frame is found as the frame is given, and a
// frame waiting for a worker holds only that rectangle's codes, in runs
// (the unchanged pixels are most of it); its pixels exist while it is
// compressed, and the encoder reads them where they are. Each encoder at
// work takes about 3 MB; two of them keep up with a recording several
// times over, and the whole writer stays within a few times what one
// encoder takes.
#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/outputs/frames.h"
#include "platform/outputs/pool.h"

namespace pc98 {

namespace {

constexpr int kW = FRAME_W, kH = FRAME_H;
constexpr int64_t kMaxDuration = (1 << 24) - 1;  // milliseconds, a 24-bit field
constexpr unsigned kWorkers = 2;                 // encoders at once
constexpr size_t kInFlight = 4;                  // frames given to the workers, not yet in the file
// libwebp's effort: at method 1 and quality 80 the file is as small as at
// its defaults for method 2 (within 0.1%) for the same time, and each
// encoder takes about half a megabyte less.
constexpr int kMethod = 1;
constexpr float kQuality = 80;
constexpr uint8_t kSame = 255;  // a piece's code for a pixel as it was: no colour table uses it
static_assert(FRAME_MAX_COLORS <= kSame);
constexpr uint64_t kMaxRiff = 0xFFFFFFFFull;  // a RIFF file's size field is 32 bits

// A colour as libwebp's ARGB pixel: alpha in the top byte, blue in the lowest.
uint32_t argb(const Rgb& c, uint8_t alpha) {
  return uint32_t(alpha) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// The ARGB pixel of each code of a frame's table.
void colors_of(const Palette& palette, uint32_t out[256]) {
  for (size_t i = 0; i < 256; ++i) out[i] = i < palette.size() ? argb(palette[i], 255) : 0;
}

void put_le(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

void put_chunk_head(std::vector<uint8_t>* out, const char tag[4], uint64_t size) {
  out->insert(out->end(), tag, tag + 4);
  put_le(out, size, 4);
}

// A rectangle of a frame to compress, and where it goes: its codes, kSame
// where the pixel is as it was, row by row, in runs of a code (a count
// less one, then the code) or as they are where runs would take more.
struct Piece {
  std::vector<uint8_t> codes;
  bool runs = false;
  std::shared_ptr<const Palette> palette;
  int x = 0, y = 0, w = 0, h = 0;
  int64_t duration = 0;  // milliseconds
  bool blend = false;    // transparent pixels leave what was there
};

class WebpWriter final : public AnimationWriter {
 public:
  ~WebpWriter() override { finish(); }

  bool open(ByteSink sink) override {
    sink_ = std::move(sink);
    // RIFF, its size for now; VP8X: an animation with alpha on a 640x400
    // canvas; ANIM: black, played once, as the run (and as players show a
    // GIF without a loop extension), ending on its last screen.
    std::vector<uint8_t> head;
    put_chunk_head(&head, "RIFF", 0);
    head.insert(head.end(), {'W', 'E', 'B', 'P'});
    put_chunk_head(&head, "VP8X", 10);
    put_le(&head, 0x02 | 0x10, 4);
    put_le(&head, kW - 1, 3);
    put_le(&head, kH - 1, 3);
    put_chunk_head(&head, "ANIM", 6);
    head.insert(head.end(), {0, 0, 0, 0xFF});  // blue, green, red, alpha
    put_le(&head, 1, 2);                       // the loop count: the times it plays, 0 for ever
    write(head);
    pool_ = std::make_unique<OrderedPool<Piece, std::vector<uint8_t>>>(
        kWorkers, kInFlight, [](Piece& piece) { return frame_chunk(piece); },
        [this](std::vector<uint8_t>& chunk) {
          if (chunk.empty()) failed_ = true;
          write(chunk);
        });
    open_ = true;
    return true;
  }

  void put(Frame frame) override {
    const int64_t ms = frame.ticks * FRAME_TICK_MS;
    pool_->put(piece(frame, last_.get(), last_palette_.get(), std::min(ms, kMaxDuration)));
    // A hold longer than a frame's longest duration goes on with empty frames.
    for (int64_t rest = ms - std::min(ms, kMaxDuration); rest > 0; rest -= std::min(rest, kMaxDuration))
      pool_->put(empty_piece(std::min(rest, kMaxDuration)));
    last_ = std::move(frame.picture);
    last_palette_ = std::move(frame.palette);
  }

  bool finish() override {
    if (!open_) return !failed_;
    open_ = false;
    pool_->finish();
    last_ = nullptr;
    last_palette_ = nullptr;
    // The file's size, now that it is known, in place of the 0 it began with.
    std::vector<uint8_t> size;
    put_le(&size, written_ - 8, 4);
    if (!failed_ && written_ <= kMaxRiff && !sink_.rewrite(4, size.data(), size.size())) failed_ = true;
    if (written_ > kMaxRiff) failed_ = true;  // beyond what a WebP file can say
    return !failed_;
  }

  size_t peak_frames_held() const override { return pool_ ? pool_->peak_in_flight() : 0; }

 private:
  void write(const std::vector<uint8_t>& bytes) {
    if (!failed_ && !sink_.write(bytes.data(), bytes.size())) failed_ = true;
    written_ += bytes.size();
  }

  // A transparent 2x2 that holds on.
  static Piece empty_piece(int64_t duration) {
    Piece p;
    p.w = p.h = 2, p.blend = true, p.duration = duration;
    p.codes.assign(4, kSame);
    return p;
  }

  // The rectangle of the frame that differs in colour from the frame
  // before (`was`, none for the first), on even offsets, its unchanged
  // pixels kSame; the whole frame for the first; a transparent 2x2 when
  // nothing changed.
  static Piece piece(const Frame& frame, const Picture* was, const Palette* was_palette, int64_t duration) {
    const uint8_t* now = frame.picture->data();
    if (!was) {
      Piece p;
      p.w = kW, p.h = kH, p.duration = duration, p.palette = frame.palette;
      pack(now, size_t(kW) * kH, &p);
      return p;
    }
    uint32_t now_colors[256], was_colors[256];
    colors_of(*frame.palette, now_colors);
    colors_of(*was_palette, was_colors);
    const uint8_t* before = was->data();
    const bool same_codes = frame.palette.get() == was_palette;
    auto differs = [&](size_t at) { return now_colors[now[at]] != was_colors[before[at]]; };
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    for (int y = 0; y < kH; ++y) {
      const size_t row = size_t(y) * kW;
      if (same_codes && memcmp(now + row, before + row, kW) == 0) continue;
      int l = 0, r = kW - 1;
      while (l < kW && !differs(row + size_t(l))) ++l;
      if (l == kW) continue;
      while (!differs(row + size_t(r))) --r;
      x0 = std::min(x0, l), x1 = std::max(x1, r);
      if (y0 == kH) y0 = y;
      y1 = y;
    }
    if (x1 < 0) return empty_piece(duration);
    x0 &= ~1, y0 &= ~1;
    Piece p;
    p.x = x0, p.y = y0, p.w = x1 - x0 + 1, p.h = y1 - y0 + 1;
    p.blend = true, p.duration = duration, p.palette = frame.palette;
    std::vector<uint8_t> codes(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        const size_t at = size_t(y0 + y) * kW + size_t(x0 + x);
        codes[size_t(y) * size_t(p.w) + size_t(x)] = differs(at) ? now[at] : kSame;
      }
    pack(codes.data(), codes.size(), &p);
    return p;
  }

  // `n` codes into the piece: in runs, or as they are where runs would
  // take more.
  static void pack(const uint8_t* codes, size_t n, Piece* p) {
    std::vector<uint8_t>& out = p->codes;
    out.clear();
    for (size_t i = 0; i < n && out.size() < n;) {
      size_t e = i + 1;
      while (e < n && e - i < 256 && codes[e] == codes[i]) ++e;
      out.push_back(uint8_t(e - i - 1));
      out.push_back(codes[i]);
      i = e;
    }
    p->runs = out.size() < n;
    if (!p->runs) out.assign(codes, codes + n);
    out.shrink_to_fit();
  }

  // The piece's ARGB pixels, into `buffer`.
  static uint32_t* pixels(const Piece& p, std::vector<uint32_t>& buffer) {
    uint32_t colors[256];
    if (p.palette)
      colors_of(*p.palette, colors);
    else
      std::fill_n(colors, 256, 0);
    colors[kSame] = 0;  // transparent
    buffer.resize(size_t(p.w) * size_t(p.h));
    uint32_t* out = buffer.data();
    if (!p.runs) {
      for (size_t i = 0; i < buffer.size(); ++i) out[i] = colors[p.codes[i]];
      return out;
    }
    for (size_t i = 0; i + 1 < p.codes.size(); i += 2) out = std::fill_n(out, p.codes[i] + 1, colors[p.codes[i + 1]]);
    return buffer.data();
  }

  // The piece as an ANMF chunk: where it goes, how long it shows, how it
  // blends, and its lossless image. Empty when it cannot be compressed.
  static std::vector<uint8_t> frame_chunk(const Piece& p) {
    // Each worker keeps its buffer: a megabyte of pages taken anew for
    // every frame would cost more than finding the rectangle.
    thread_local std::vector<uint32_t> buffer;
    std::vector<uint8_t> image = compress(p, pixels(p, buffer));
    if (image.size() < 16 || memcmp(&image[12], "VP8L", 4) != 0) return {};
    // The encoder gives a whole file, RIFF WEBP then the image's chunks;
    // the frame takes the chunks.
    const size_t body = image.size() - 12;
    std::vector<uint8_t> chunk;
    chunk.reserve(24 + body + 1);
    put_chunk_head(&chunk, "ANMF", 16 + body);
    put_le(&chunk, uint64_t(p.x / 2), 3);
    put_le(&chunk, uint64_t(p.y / 2), 3);
    put_le(&chunk, uint64_t(p.w - 1), 3);
    put_le(&chunk, uint64_t(p.h - 1), 3);
    put_le(&chunk, uint64_t(p.duration), 3);
    chunk.push_back(p.blend ? 0x00 : 0x02);  // bit 1: do not blend; bit 0 clear: do not dispose
    chunk.insert(chunk.end(), image.begin() + 12, image.end());
    if (body % 2) chunk.push_back(0);  // chunks are padded to an even size
    return chunk;
  }

  // The encoder reads the piece's pixels in place (and may change those
  // under transparent ones).
  static std::vector<uint8_t> compress(const Piece& p, uint32_t* argb) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return {};
    config.lossless = 1;
    config.method = kMethod;
    config.quality = kQuality;
    config.exact = 0;  // the colour under a transparent pixel is never shown
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return {};
    pic.use_argb = 1;
    pic.width = p.w;
    pic.height = p.h;
    pic.argb = argb;
    pic.argb_stride = p.w;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    std::vector<uint8_t> out;
    if (WebPEncode(&config, &pic)) out.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return out;
  }

  ByteSink sink_;
  bool open_ = false;
  std::atomic<bool> failed_ = false;
  uint64_t written_ = 0;                 // bytes given to the sink, by the main thread or under the pool's lock
  std::shared_ptr<const Picture> last_;  // the frame before's codes, and their colours
  std::shared_ptr<const Palette> last_palette_;
  std::unique_ptr<OrderedPool<Piece, std::vector<uint8_t>>> pool_;
};

}  // namespace

std::unique_ptr<AnimationWriter> make_webp_writer() { return std::make_unique<WebpWriter>(); }

}  // namespace pc98
