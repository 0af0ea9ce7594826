#include "platform/memory_release.hpp"

#include <climits>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivo::platform {

void return_large_blocks_at_once(size_t bytes) {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it after the first large block is freed (its dynamic
  // threshold climbs to 32 MiB, and below it blocks come from heaps malloc_trim does not shrink).
  static std::once_flag once;
  std::call_once(once, [bytes] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes < INT_MAX ? bytes : INT_MAX)); });
#else
  (void)bytes;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);  // every arena, including free pages inside them
#endif
}

}  // namespace kivo::platform
