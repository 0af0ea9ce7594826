/*
 * Keeps one handler per tool name, rejecting bad registrations with an exception before the map
 * changes, so a handler that find returns is never empty.
 */
#include "tools/tool_registry.hpp"

#include <stdexcept>
#include <utility>

#include "tools/tool_schemas.hpp"

namespace kivo::tools {

void ToolRegistry::add(std::string name, ToolHandler handler) {
  if (find_tool_schema(name) == nullptr) throw std::invalid_argument("no tool schema is named " + name);
  if (!handler) throw std::invalid_argument("empty handler for tool " + name);
  // emplace keeps the first handler on a duplicate; `name` is copied, so the message can still use
  // it.
  if (!handlers_.emplace(name, std::move(handler)).second) {
    throw std::invalid_argument("tool registered twice: " + name);
  }
}

const ToolHandler* ToolRegistry::find(std::string_view name) const {
  auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : &found->second;
}

}  // namespace kivo::tools
