#include <malloc.h>

#include "platform/memory_release.hpp"

namespace kivo::platform {

// The Windows heap already gives blocks above its virtual-allocation threshold (about 512 KiB) pages of
// their own, freed at once.
void return_large_blocks_at_once(size_t) {}

void release_free_memory() { _heapmin(); }

}  // namespace kivo::platform
