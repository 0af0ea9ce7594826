#pragma once
#include <cstddef>

namespace kivo::platform {

// From now on, blocks of at least `bytes` get pages of their own that go back to the operating system as
// soon as they are freed. The allocator otherwise keeps large freed blocks in the heap of the thread that
// used them, so a burst of large request bodies would stay in the resident size for good. Process-wide;
// the first call decides.
void return_large_blocks_at_once(size_t bytes);

// Hands free heap memory (the small blocks left around a large body) back to the operating system.
void release_free_memory();

}  // namespace kivo::platform
