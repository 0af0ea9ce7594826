/*
 * Forwards listing, saving and deleting of memories to whichever store store_ yields at the moment
 * of each call, so no store is held between calls.
 */
#include "app/memory_service.hpp"

#include "storage/local_store.hpp"

namespace kivo::app {

core::Json MemoryService::list() { return core::Json{{"items", store_()->list_memories()}}; }

core::Json MemoryService::save(const std::string& title, const std::string& content, const std::string& memory_id,
                               bool enabled) {
  return store_()->save_memory(title, content, memory_id, enabled);
}

bool MemoryService::remove(const std::string& memory_id) { return store_()->delete_memory(memory_id); }

}  // namespace kivo::app
