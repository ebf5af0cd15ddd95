// window_paths.h - how the window draws the picture: the renderer paths
// that QUELVORN_RENDERER names, each showing the same pixels.
//
//   gpu       SDL's accelerated renderer scales a 640x400 texture (the
//             default where a GPU device is; never an OpenGL emulated on
//             the CPU unless asked for)
//   software  SDL's software renderer on the window's surface, the
//             picture scaled here
//   surface   the window's own pixels, scaled here: memory shared with the
//             X server, or SDL's window surface where the server cannot
//             share it (the default without a GPU)
//
// Each frame draws only the groups of 8 pixels that changed and sends only
// the rectangle they span (the software path: a few rectangles around
// them), except on the gpu path, where the GPU draws the whole window from
// the rows that changed. Nothing waits for the display's vertical blank.
// Another pixel format than 32-bit (a 16-bit display) is left to SDL's
// software renderer, which converts the picture to it.
//
// Threads: the main thread only, as SDL is used.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frontends/window_shm.h"
#include "platform/render/fit.h"
#include "platform/render/render.h"

namespace pc98 {

class WindowPaths {
 public:
  WindowPaths() = default;
  ~WindowPaths() { close(false); }
  WindowPaths(const WindowPaths&) = delete;
  WindowPaths& operator=(const WindowPaths&) = delete;

  // Whether `name` is a path (QUELVORN_RENDERER); `names` gets them all.
  static bool known(const std::string& name, std::string* names);

  // Makes the window, `w` x `h` and hidden, and what its path draws with:
  // the path QUELVORN_RENDERER asks for, or the default. False, with a
  // reason for the user, when none of it can be had.
  bool open(int w, int h, bool aspect, std::string* why);
  // `lost`: the connection to the display is gone, so nothing touches it.
  void close(bool lost);

  SDL_Window* window() const { return window_; }
  // The X connection SDL uses and the window on it, when it is X11 (else
  // null and 0).
  Display* x_display() const { return x_display_; }
  XID x_window() const { return x_window_; }

  // Draws the groups of the picture `index` (640x400 colour indexes) that
  // `changes` marks, or all of it when `whole`, in `colors`, where the one
  // fit puts it in the window's present size, and shows them.
  // False when it could not draw (the next frame must be whole).
  bool show(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
            const uint8_t colors[COLOR_COUNT + 1][3]);

 private:
  enum class Path {
    GPU,       // SDL's accelerated renderer scales a 640x400 texture
    SOFTWARE,  // SDL's software renderer on the window's surface, the picture scaled here
    SURFACE,   // the window's own pixels, scaled here
  };

  Fit fit_in(int w, int h) const;
  bool show_on_surface(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                       const uint8_t colors[COLOR_COUNT + 1][3]);
  bool show_with_renderer(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                          const uint8_t colors[COLOR_COUNT + 1][3]);
  bool software_renderer();
  bool new_canvas(const Canvas& c, const void* identity, const Fit& fit, const uint32_t map[COLOR_COUNT + 1]);
  bool show_with_software(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                          const uint8_t colors[COLOR_COUNT + 1][3], const Fit& fit, int ow, int oh);
  Rect draw(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole, const Canvas& c,
            const void* identity, const Fit& fit, const uint32_t map[COLOR_COUNT + 1], uint32_t black, bool streamed);

  bool aspect_ = false;
  Path path_ = Path::SURFACE;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;   // the GPU path's 640x400 picture
  SDL_Texture* fraction_ = nullptr;  // a texture drawn here: a fraction's, or the software path's
  int fraction_w_ = 0, fraction_h_ = 0;
  Display* x_display_ = nullptr;
  XID x_window_ = 0;
  ShmImage shm_;                    // the window's pixels, shared with the X server
  std::vector<uint32_t> pixels_;    // the GPU path's texture rows
  std::vector<uint32_t> soft_;      // a fraction drawn here for the GPU
  SDL_Surface* surface_ = nullptr;  // the window's surface that the software renderer draws into
  void* surface_pixels_ = nullptr;
  std::vector<SDL_Rect> rects_;     // the software path's rectangles of a frame
  RowGroups strip_rows_[SCREEN_H];  // the groups the software path draws of each row
  // What was drawn last, and how: a new canvas, fit or colours is drawn whole.
  const void* identity_ = nullptr;
  Canvas canvas_;
  Fit fit_;
  uint32_t map_[COLOR_COUNT + 1] = {};
  int row_top_[SCREEN_H + 1] = {};
};

}  // namespace pc98
