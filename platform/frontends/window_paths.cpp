// window_paths.cpp - the window's renderer paths (see window_paths.h).
#include "platform/frontends/window_paths.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace pc98 {

namespace {

// A GPU device node. Without one OpenGL can only be emulated on the CPU,
// and merely loading that emulation costs more than the whole run.
bool gpu_present() {
  std::error_code ec;
  if (std::filesystem::exists("/dev/nvidiactl", ec)) return true;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec)) {
    (void)node;
    return true;
  }
  return false;
}

// True for an OpenGL renderer that Mesa runs in software (llvmpipe).
bool renders_on_cpu(SDL_Renderer* r) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(r, &info) != 0 || strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01) : nullptr;  // GL_RENDERER
  if (!name) return false;
  const char* n = reinterpret_cast<const char*>(name);
  return strstr(n, "llvmpipe") || strstr(n, "softpipe") || strstr(n, "Software");
}

SDL_Rect sdl_rect(const Rect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

constexpr int kStripRows = 16;   // picture rows the software path draws and copies at a time
constexpr int kSplitGroups = 8;  // unchanged groups that split a strip's rectangle in two

}  // namespace

bool WindowPaths::known(const std::string& name, std::string* names) {
  *names = "gpu, software or surface";
  return name == "gpu" || name == "software" || name == "surface";
}

bool WindowPaths::open(int w, int h, bool aspect, std::string* why) {
  aspect_ = aspect;
  const char* forced = SDL_getenv("QUELVORN_RENDERER");
  const std::string name = forced ? forced : "";
  path_ = name == "gpu" || (name.empty() && gpu_present()) ? Path::GPU
          : name == "software"                             ? Path::SOFTWARE
                                                           : Path::SURFACE;
  // Made for OpenGL from the start where the GPU is to draw, as SDL would
  // otherwise make the window again for its renderer; shown once it is
  // ready, so that only the final window ever appears.
  window_ = SDL_CreateWindow("Quelvorn", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (path_ == Path::GPU ? SDL_WINDOW_OPENGL : 0));
  // No vsync: a present must never hold the program's thread for a
  // refresh; frames are paced by the front-end.
  if (window_ && path_ == Path::GPU) {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ && name.empty() && renders_on_cpu(renderer_)) {
      // A GPU emulated on the CPU costs far more than scaling here for a
      // picture that is only copied and scaled.
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
      path_ = Path::SURFACE;
    }
    if (renderer_)
      texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
  }
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (window_ && SDL_GetWindowWMInfo(window_, &wm) && wm.subsystem == SDL_SYSWM_X11) {
    x_display_ = wm.info.x11.display;
    x_window_ = wm.info.x11.window;
  }
  if (window_ && path_ == Path::SURFACE) {
    // The picture is scaled here straight into the window's pixels, and
    // only the groups that changed are sent.
    int sw = 0, sh = 0;
    SDL_GetWindowSize(window_, &sw, &sh);
    if (!(x_display_ && shm_.create(x_display_, x_window_, sw, sh))) {
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      // Another pixel format (a 16-bit display): SDL's software renderer
      // converts the picture to it.
      if (!surface || surface->format->BytesPerPixel != 4) path_ = Path::SOFTWARE;
    }
  }
  // SDL's software renderer drawing into the window's surface, which SDL
  // sends rectangle by rectangle: the window's renderer would send the
  // whole window at each present, and the window's surface may not be
  // combined with it.
  if (window_ && path_ == Path::SOFTWARE) software_renderer();
  if (window_ && !renderer_ && path_ != Path::SURFACE) {
    *why = "cannot open a window: no " + std::string(path_ == Path::GPU ? "gpu" : "software") +
           " renderer: " + SDL_GetError();
    close(false);
    return false;
  }
  if (!window_ || (path_ == Path::GPU && !texture_)) {
    const char* error = SDL_GetError();
    *why = std::string("cannot open a window: ") + (error && *error ? error : "no usable pixel format");
    close(false);
    return false;
  }
  pixels_.resize(size_t(SCREEN_W) * SCREEN_H);
  identity_ = nullptr;
  return true;
}

void WindowPaths::close(bool lost) {
  shm_.release(lost);
  x_display_ = nullptr;
  x_window_ = 0;
  identity_ = nullptr;
  surface_ = nullptr, surface_pixels_ = nullptr;
  if (lost) {
    texture_ = nullptr, fraction_ = nullptr, renderer_ = nullptr, window_ = nullptr;
    return;
  }
  for (SDL_Texture* t : {texture_, fraction_})
    if (t) SDL_DestroyTexture(t);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = fraction_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

// The picture's place in a space of w x h pixels: the one fit of the
// window and the page. The window's first size came from the scale; resized
// or in full screen, the picture takes what the new size fits.
Fit WindowPaths::fit_in(int w, int h) const {
  FitSpace space;
  space.width = w, space.height = h, space.aspect = aspect_;
  return fit_picture(space);
}

bool WindowPaths::show(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                       const uint8_t colors[COLOR_COUNT + 1][3]) {
  if (!window_) return false;
  return path_ == Path::SURFACE ? show_on_surface(index, changes, whole, colors)
                                : show_with_renderer(index, changes, whole, colors);
}

// The window's own pixels: the shared image (made anew when the window's
// size changed), or SDL's window surface.
bool WindowPaths::show_on_surface(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                                  const uint8_t colors[COLOR_COUNT + 1][3]) {
  Canvas c;
  const void* identity = nullptr;
  SDL_Surface* surf = nullptr;
  if (shm_.ready()) {
    int sw = 0, sh = 0;
    SDL_GetWindowSize(window_, &sw, &sh);
    if (sw != shm_.width() || sh != shm_.height()) {
      identity_ = nullptr;                                            // new memory may lie where the old was
      if (!shm_.create(x_display_, x_window_, sw, sh)) return false;  // the next frame through SDL's window surface
    }
    c = {shm_.pixels(), shm_.pitch(), sw, sh};
    identity = shm_.pixels();
  } else {
    surf = SDL_GetWindowSurface(window_);
    if (!surf || surf->format->BytesPerPixel != 4) return true;
    SDL_LockSurface(surf);
    c = {static_cast<uint32_t*>(surf->pixels), size_t(surf->pitch) / 4, surf->w, surf->h};
    identity = surf;
  }
  uint32_t map[COLOR_COUNT + 1];
  for (int i = 0; i <= COLOR_COUNT; ++i) {
    const uint8_t* rgb = colors[i];
    map[i] = surf ? SDL_MapRGB(surf->format, rgb[0], rgb[1], rgb[2]) : shm_.pixel(rgb[0], rgb[1], rgb[2]);
  }
  const uint32_t black = surf ? SDL_MapRGB(surf->format, 0, 0, 0) : shm_.pixel(0, 0, 0);
  const Rect band = draw(index, changes, whole, c, identity, fit_in(c.width, c.height), map, black, true);
  if (surf) {
    SDL_UnlockSurface(surf);
    const SDL_Rect r = sdl_rect(band);
    if (!band.empty()) SDL_UpdateWindowSurfaceRects(window_, &r, 1);
  } else if (!band.empty()) {
    shm_.put(band.x, band.y, band.w, band.h);
  }
  return true;
}

// Through SDL's renderer: on the GPU path a 640x400 texture of the rows
// that changed, which the GPU scales to the fit (nearest, as source_row
// takes the rows), or for a fraction a texture of the fit's size drawn
// here; SDL's software renderer apart.
bool WindowPaths::show_with_renderer(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                                     const uint8_t colors[COLOR_COUNT + 1][3]) {
  if (path_ == Path::SOFTWARE && !software_renderer()) return false;
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  const Fit fit = fit_in(ow, oh);
  uint32_t argb[COLOR_COUNT + 1];
  pixel_map(colors, 16, 8, 0, 0xFF000000u, argb);
  if (path_ == Path::GPU && fit.scale > 0) {
    const int first = whole ? 0 : changes.first, end = whole ? SCREEN_H : changes.end;
    if (end > first)
      index_to_pixels(index + size_t(first) * SCREEN_W, size_t(end - first) * SCREEN_W, argb,
                      &pixels_[size_t(first) * SCREEN_W]);
    const SDL_Rect rows{0, first, SCREEN_W, end - first};
    if (rows.h > 0) SDL_UpdateTexture(texture_, &rows, &pixels_[size_t(first) * SCREEN_W], SCREEN_W * 4);
    const SDL_Rect dst{fit.x, fit.y, fit.width, fit.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
    return true;
  }
  if (path_ == Path::SOFTWARE) return show_with_software(index, changes, whole, colors, fit, ow, oh);
  // A fraction on the GPU path: the picture drawn here at the fit's own
  // size, the texture given the rows that changed, the GPU placing it.
  const int tw = fit.width, th = fit.height;
  if (!fraction_ || tw != fraction_w_ || th != fraction_h_) {
    if (fraction_) SDL_DestroyTexture(fraction_);
    fraction_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
    fraction_w_ = tw, fraction_h_ = th;
    soft_.assign(size_t(tw) * size_t(th), 0);
    if (!fraction_) return true;
  }
  const Canvas c{soft_.data(), size_t(tw), tw, th};
  const Rect drawn =
      draw(index, changes, whole, c, fraction_, Fit{0, 0, fit.width, fit.height, fit.scale}, argb, 0xFF000000u, false);
  const SDL_Rect band = sdl_rect(drawn);
  if (!drawn.empty()) SDL_UpdateTexture(fraction_, &band, &soft_[size_t(band.y) * size_t(tw) + size_t(band.x)], tw * 4);
  const SDL_Rect dst{fit.x, fit.y, tw, th};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, fraction_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
  return true;
}

// SDL's software renderer, drawing into the window's surface, which keeps
// the picture from frame to frame and is sent a rectangle at a time. At a
// whole-number scale the picture is drawn here a strip of picture rows at
// a time into the top rows of the texture (in the surface's own pixel
// format where that is 32-bit, so that SDL's copy is a plain one; in ARGB
// otherwise, which SDL converts), whole within the strip's rectangles
// around the groups that changed, and SDL copies them while they are still
// in the cache; a few rectangles a strip cover about half of the changes'
// span in -on, where one for each run of each row would cost more in
// SDL's calls than it saves. A fraction is drawn into the whole texture,
// which then keeps the picture, and the band of rows that changed copied.
bool WindowPaths::show_with_software(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole,
                                     const uint8_t colors[COLOR_COUNT + 1][3], const Fit& fit, int ow, int oh) {
  Uint32 format = 0;
  SDL_QueryTexture(fraction_, &format, nullptr, nullptr, nullptr);
  SDL_PixelFormat* pf = SDL_AllocFormat(format);
  if (!pf) return false;
  uint32_t map[COLOR_COUNT + 1];
  for (int i = 0; i <= COLOR_COUNT; ++i) map[i] = SDL_MapRGB(pf, colors[i][0], colors[i][1], colors[i][2]);
  const uint32_t black = SDL_MapRGB(pf, 0, 0, 0);
  SDL_FreeFormat(pf);
  void* pixels = nullptr;
  int pitch = 0;
  if (fit.scale == 0) {
    if (SDL_LockTexture(fraction_, nullptr, &pixels, &pitch) != 0) return false;
    const Canvas c{static_cast<uint32_t*>(pixels), size_t(pitch) / 4, ow, oh};
    const Rect drawn = draw(index, changes, whole, c, fraction_, fit, map, black, false);
    SDL_UnlockTexture(fraction_);
    if (drawn.empty()) return true;
    const SDL_Rect band = sdl_rect(drawn);
    SDL_RenderCopy(renderer_, fraction_, &band, &band);
    SDL_RenderFlush(renderer_);
    SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    return true;
  }
  // Held by the surface now: the canvas is the renderer's.
  if (new_canvas(Canvas{nullptr, 0, ow, oh}, renderer_, fit, map)) whole = true;
  if (whole) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  const int px = 8 * fit.scale;  // a group's width in the window
  const int from = whole ? 0 : changes.first - changes.first % kStripRows, to = whole ? SCREEN_H : changes.end;
  int top[SCREEN_H + 1];
  rects_.clear();
  for (int s = from; s < to; s += kStripRows) {
    const int strip_end = std::min(s + kStripRows, SCREEN_H);
    RowGroups strip;
    int first = -1, last = -1;
    for (int y = std::max(s, whole ? 0 : changes.first); y < std::min(strip_end, to); ++y) {
      const RowGroups& g = whole ? RowGroups{{~uint64_t(0), ~uint64_t(0)}} : changes.rows[y];
      if (!g.any()) continue;
      strip.bits[0] |= g.bits[0], strip.bits[1] |= g.bits[1];
      if (first < 0) first = y;
      last = y;
    }
    if (first < 0) continue;
    const int y0 = row_top_[first], h = row_top_[last + 1] - y0;
    if (h <= 0) continue;
    // The strip's rectangles: its groups, split across the wide gaps.
    const auto set = [&strip](int g) { return (strip.bits[g / 64] >> (g % 64)) & 1; };
    RowGroups drawn;
    const size_t first_rect = rects_.size();
    for (int g = 0; g < ROW_BYTES;) {
      if (!set(g)) {
        ++g;
        continue;
      }
      int e = g + 1;
      for (int f = e, gap = 0; f < ROW_BYTES && gap < kSplitGroups; ++f)
        if (set(f))
          e = f + 1, gap = 0;
        else
          ++gap;
      for (int k = g; k < e; ++k) drawn.bits[k / 64] |= uint64_t(1) << (k % 64);
      rects_.push_back(SDL_Rect{fit.x + g * px, fit.y + y0, (e - g) * px, h});
      g = e;
    }
    for (int y = first; y <= last; ++y) strip_rows_[y] = drawn;
    for (int y = first; y <= last + 1; ++y) top[y] = row_top_[y] - y0;
    // Locking the texture has SDL run the last strip's copies first.
    const SDL_Rect locked{0, 0, ow, h};
    if (SDL_LockTexture(fraction_, &locked, &pixels, &pitch) != 0) return false;
    const Canvas c{static_cast<uint32_t*>(pixels), size_t(pitch) / 4, ow, h};
    draw_scaled(index, map, Fit{fit.x, 0, fit.width, fit.height, fit.scale}, c, top, first, last + 1, strip_rows_,
                false);
    SDL_UnlockTexture(fraction_);
    for (size_t i = first_rect; i < rects_.size(); ++i) {
      const SDL_Rect& dst = rects_[i];
      const SDL_Rect src{dst.x, 0, dst.w, h};
      SDL_RenderCopy(renderer_, fraction_, &src, &dst);
    }
  }
  SDL_RenderFlush(renderer_);
  if (whole)
    SDL_UpdateWindowSurface(window_);
  else if (!rects_.empty())
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
  return true;
}

// The software renderer for the window's present surface, made anew with
// its texture when SDL made a new surface (the window's size changed).
// False when there is none.
bool WindowPaths::software_renderer() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (renderer_ && surface == surface_ && surface && surface->pixels == surface_pixels_ && surface->w == fraction_w_ &&
      surface->h == fraction_h_)
    return true;
  if (fraction_) SDL_DestroyTexture(fraction_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  fraction_ = nullptr, renderer_ = nullptr, identity_ = nullptr;
  surface_ = surface, surface_pixels_ = surface ? surface->pixels : nullptr;
  fraction_w_ = fraction_h_ = 0;
  if (!surface) return false;
  renderer_ = SDL_CreateSoftwareRenderer(surface);
  if (!renderer_) return false;
  const Uint32 window_format = surface->format->format;
  const Uint32 format = SDL_BYTESPERPIXEL(window_format) == 4 && !SDL_ISPIXELFORMAT_INDEXED(window_format)
                            ? window_format
                            : Uint32(SDL_PIXELFORMAT_ARGB8888);
  fraction_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, surface->w, surface->h);
  if (!fraction_) return false;
  SDL_SetTextureBlendMode(fraction_, SDL_BLENDMODE_NONE);
  fraction_w_ = surface->w, fraction_h_ = surface->h;
  return true;
}

// Whether the canvas, its fit or the colours are unlike the last drawn
// (the picture must then be drawn whole); they become the last.
bool WindowPaths::new_canvas(const Canvas& c, const void* identity, const Fit& fit,
                             const uint32_t map[COLOR_COUNT + 1]) {
  if (identity == identity_ && c.width == canvas_.width && c.height == canvas_.height && fit.x == fit_.x &&
      fit.y == fit_.y && fit.width == fit_.width && fit.height == fit_.height && memcmp(map, map_, sizeof map_) == 0)
    return false;
  identity_ = identity, canvas_ = c, fit_ = fit;
  memcpy(map_, map, sizeof map_);
  if (fit.scale > 0) scaled_rows(fit.height, row_top_);
  return true;
}

// Draws the changed groups of the picture (all of it when `whole`) into
// the canvas at `fit`, black around it, in the colours of `map`; gives the
// rectangle written. A canvas, fit or colours unlike the last is cleared
// and drawn whole. `streamed`: the canvas is read by another process (the
// X server), so stores go past the cache.
Rect WindowPaths::draw(const uint8_t* index, const ScreenPicture::Changes& changes, bool whole, const Canvas& c,
                       const void* identity, const Fit& fit, const uint32_t map[COLOR_COUNT + 1], uint32_t black,
                       bool streamed) {
  if (new_canvas(c, identity, fit, map)) {
    for (int y = 0; y < c.height; ++y) std::fill_n(c.pixels + size_t(y) * c.pitch, c.width, black);
    whole = true;
  }
  const Rect all{0, 0, c.width, c.height};
  if (fit.scale == 0) {
    if (!whole && changes.first >= changes.end) return Rect{};
    const Rows rows = whole ? Rows{0, fit.height} : fraction_rows(fit, changes.first, changes.end);
    uint32_t* const origin = c.pixels + size_t(fit.y) * c.pitch + size_t(fit.x);
    draw_by_area(index, map, fit, origin, c.pitch, rows, whole ? nullptr : changes.rows);
    return whole ? all : Rect{fit.x, fit.y + rows.first, fit.width, rows.end - rows.first};
  }
  const Rect band = draw_scaled(index, map, fit, c, row_top_, whole ? 0 : changes.first, whole ? SCREEN_H : changes.end,
                                whole ? nullptr : changes.rows, streamed);
  return whole ? all : band;
}

}  // namespace pc98
