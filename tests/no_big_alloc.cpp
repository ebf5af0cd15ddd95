// no_big_alloc.cpp - an LD_PRELOAD stand-in for memory that runs out at one
// allocation: every malloc, calloc or realloc of a size from 2,000,000 to
// 3,500,000 bytes fails (the plot's picture, 1200x600 pixels of 4 bytes, is
// the one of its size in a short run); every other is the C library's.
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

namespace {
bool refused(size_t n) { return n >= 2000000 && n <= 3500000; }
}  // namespace

void* malloc(size_t n) {
  if (refused(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
  if (n && count <= 3500000 / n && refused(count * n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
  if (refused(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
}
