#include "tools/tool_registry.hpp"

namespace kivo::tools {
namespace {

// Each tool family adds its `register_…(ToolRegistry&)` call here as it is built.
ToolRegistry build() {
  ToolRegistry registry;
  return registry;
}

}  // namespace

const ToolRegistry& builtin_tools() {
  static const ToolRegistry registry = build();
  return registry;
}

}  // namespace kivo::tools
