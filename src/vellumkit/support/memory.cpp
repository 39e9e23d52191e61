/*
 * Passes memory requests on to glibc's allocator; with any other C library both functions compile
 * to nothing.
 */
#include "vellumkit/support/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellumkit::support {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 16);
#endif
}

}  // namespace vellumkit::support
