// The account's long-term memories, as the page manages them.
#include "app/application.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

// The store's records are wrapped under "items", so the reply is an object instead of a bare
// array.
core::Json KivoApplication::list_memories() { return core::Json{{"items", store()->list_memories()}}; }

// Title, content and the enabled flag go to the store unchecked; its saved record is the reply.
core::Json KivoApplication::save_memory(const std::string& title, const std::string& content,
                                        const std::string& memory_id, bool enabled) {
  return store()->save_memory(title, content, memory_id, enabled);
}

bool KivoApplication::delete_memory(const std::string& memory_id) { return store()->delete_memory(memory_id); }

}  // namespace kivo::app
