// capture.cpp - one picture of the screen in a file: .png as a person sees
// it, .pbm as the four planes' bytes (640x1600, plane 0 at the top), .txt as
// the text screen in UTF-8.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/record.h"
#include "platform/render.h"
#include "platform/sjis.h"

namespace pc98 {

namespace {

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  // The length test comes first, as the unsigned subtraction would wrap for a name shorter than
  // the tail; "a.png" compares from 5 - 4 = 1.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads errno, so it must be called straight after the call that failed, before another library
// call can change it.
bool fail(std::string* why, const std::string& file) {
  *why = file + ": " + strerror(errno);
  return false;
}

bool write_png(const Screen& s, const std::string& file, std::string* why) {
  std::vector<uint8_t> rgb(size_t(SCREEN_W) * SCREEN_H * 3);
  render_rgb(s, rgb.data());
  File f(fopen(file.c_str(), "wb"));
  if (!f) return fail(why, file);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    // Reached when either structure could not be made; libpng accepts a null png here.
    png_destroy_write_struct(&png, nullptr);
    *why = file + ": out of memory";
    return false;
  }
  // A libpng error in any call below jumps back here. The buffer and the file are made before this
  // point, so the return still releases both.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *why = file + ": cannot write PNG";
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, SCREEN_W, SCREEN_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < SCREEN_H; ++y) png_write_row(png, rgb.data() + size_t(y) * SCREEN_W * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool write_pbm(const Screen& s, const std::string& file, std::string* why) {
  File f(fopen(file.c_str(), "wb"));
  if (!f) return fail(why, file);
  // The header gives the planes' stacked height, 400 x 4 = 1600, so their bytes can follow as they
  // are, one bit a pixel.
  fprintf(f.get(), "P4\n%d %d\n", SCREEN_W, SCREEN_H * PLANE_COUNT);
  for (const auto& plane : s.vram) fwrite(plane, 1, PLANE_BYTES, f.get());
  if (fflush(f.get()) != 0) return fail(why, file);
  return true;
}

bool write_txt(const Screen& s, const std::string& file, std::string* why) {
  File f(fopen(file.c_str(), "wb"));
  if (!f) return fail(why, file);
  for (const auto& row : s.text) {
    std::string sjis;
    for (const TextCell& cell : row) {
      if (cell.half == 2) continue;
      // A two-byte code goes out high byte first, as Shift-JIS needs: 0x82A0 becomes 0x82, 0xA0.
      if (cell.code > 0xFF) sjis += char(cell.code >> 8);
      sjis += char(cell.code & 0xFF);
    }
    // Drops trailing spaces. In a blank row nothing is found, and npos + 1 wraps to 0, which
    // empties the string and leaves a bare newline.
    sjis.erase(sjis.find_last_not_of(' ') + 1);
    std::string line = sjis_to_utf8(sjis) + "\n";
    fwrite(line.data(), 1, line.size(), f.get());
  }
  if (fflush(f.get()) != 0) return fail(why, file);
  return true;
}

}  // namespace

// The match is case-sensitive, and its endings must stay the same as those write_capture accepts.
bool capture_format_known(const std::string& file) {
  return ends_with(file, ".png") || ends_with(file, ".pbm") || ends_with(file, ".txt");
}

bool write_capture(const Screen& screen, const std::string& file, std::string* why) {
  if (ends_with(file, ".png")) return write_png(screen, file, why);
  if (ends_with(file, ".pbm")) return write_pbm(screen, file, why);
  if (ends_with(file, ".txt")) return write_txt(screen, file, why);
  *why = file + ": unknown capture format (use .png, .pbm or .txt)";
  return false;
}

}  // namespace pc98
