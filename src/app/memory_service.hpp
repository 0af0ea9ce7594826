#pragma once
// The account's long-term memories, as the page manages them.
#include <string>

#include "app/services.hpp"
#include "core/json.hpp"

namespace kivo::app {

class MemoryService {
 public:
  explicit MemoryService(StoreSource store) : store_(std::move(store)) {}

  core::Json list();  // {"items": [...]}
  core::Json save(const std::string& title, const std::string& content, const std::string& memory_id, bool enabled);
  bool remove(const std::string& memory_id);

 private:
  StoreSource store_;
};

}  // namespace kivo::app
