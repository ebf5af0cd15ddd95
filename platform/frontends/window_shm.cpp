// window_shm.cpp - a window's pixels shared with the X server (see
// window_shm.h).
#include "platform/frontends/window_shm.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>

#include "platform/frontends/window_x11.h"

namespace pc98 {

// Builds an image whose pixels live in a System V segment mapped by both this process and the X
// server, so put sends a request and no pixel data. An earlier image is released first. dpy_ is
// set only once the server has attached, so ready() stays false after a failure, when fail()
// undoes the partial work.
bool ShmImage::create(Display* dpy, XID xwin, int w, int h) {
  release(false);
  XWindowAttributes attrs{};
  if (!XShmQueryExtension(dpy) || !XGetWindowAttributes(dpy, xwin, &attrs)) return false;
  const Visual* v = attrs.visual;
  for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask})
    if (std::popcount(mask) != 8) return false;
  image_ =
      XShmCreateImage(dpy, attrs.visual, unsigned(attrs.depth), ZPixmap, nullptr, &info_, unsigned(w), unsigned(h));
  if (!image_) return false;
  if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst) return fail();
  info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
  if (info_.shmid < 0) return fail();
  info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
  // shmat reports failure as -1, not null; both pointers are cleared so that fail() does not
  // detach an address that was never mapped.
  if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
    info_.shmaddr = image_->data = nullptr;
    shmctl(info_.shmid, IPC_RMID, nullptr);
    return fail();
  }
  info_.readOnly = False;
  bool attached = false;
  {
    x11::ErrorTrap trap;  // a server that cannot reach the memory says so
    // XShmAttach only queues its request; XSync makes a refusal arrive while the trap still lives.
    attached = XShmAttach(dpy, &info_) && XSync(dpy, False) && !trap.failed();
  }
  shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
  if (!attached) return fail();
  dpy_ = dpy, xwin_ = xwin, w_ = w, h_ = h;
  gc_ = XCreateGC(dpy, xwin, 0, nullptr);
  const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
  // A mask's trailing zeros are its colour's shift: 0xff0000 gives 16.
  for (int k = 0; k < 3; ++k) shift_[k] = std::countr_zero(masks[k]);
  return true;
}

void ShmImage::release(bool lost) {
  // dpy_ is null unless create succeeded, so a half-made image skips the server calls.
  if (dpy_ && !lost) {
    XShmDetach(dpy_, &info_);
    XFreeGC(dpy_, gc_);
    XFlush(dpy_);
  }
  dpy_ = nullptr;
  fail();
}

void ShmImage::put(int x, int y, int w, int h) {
  XShmPutImage(dpy_, xwin_, gc_, image_, x, y, x, y, unsigned(w), unsigned(h), False);
  XFlush(dpy_);
}

bool ShmImage::fail() {
  if (info_.shmaddr) shmdt(info_.shmaddr);
  info_.shmaddr = nullptr;
  if (image_) {
    // With data left set, XDestroyImage would free() memory that malloc never gave.
    image_->data = nullptr;
    XDestroyImage(image_);  // the structure only: the pixels were shared
  }
  image_ = nullptr;
  return false;
}

}  // namespace pc98
