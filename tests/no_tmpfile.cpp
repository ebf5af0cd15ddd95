// no_tmpfile.cpp - an LD_PRELOAD stand-in for a file system that makes no
// unnamed files (vfat, many FUSE file systems): open() with O_TMPFILE fails
// with EOPNOTSUPP, as the kernel answers there; every other open is the C
// library's.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFn = int (*)(const char*, int, ...);

int open_unless_unnamed(const char* name, const char* path, int flags, va_list args) {
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static OpenFn real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  static OpenFn real_open64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  return (name[4] ? real_open64 : real_open)(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_unnamed("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_unnamed("open64", path, flags, args);
  va_end(args);
  return fd;
}
