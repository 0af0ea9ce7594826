/*
 * Gathers the tools of every family into one registry, built on first use and shared read-only by
 * all callers.
 */
#include "tools/command_tool.hpp"
#include "tools/computer_tools.hpp"
#include "tools/file_tools.hpp"
#include "tools/mail_tools.hpp"
#include "tools/memory_tools.hpp"
#include "tools/office_tools.hpp"
#include "tools/schedule_tools.hpp"
#include "tools/tool_registry.hpp"
#include "tools/web_search.hpp"

namespace kivo::tools {
namespace {

// Each tool family adds its `register_…(ToolRegistry&)` call here as it is built.
ToolRegistry build() {
  ToolRegistry registry;
  register_file_tools(registry);
  register_command_tool(registry);
  register_web_search(registry);
  register_mail_tools(registry);
  register_office_tools(registry);
  register_computer_tools(registry);
  register_memory_tools(registry);
  register_schedule_tools(registry);
  return registry;
}

}  // namespace

const ToolRegistry& builtin_tools() {
  // A function-local static is initialised once even when several threads arrive together; if a
  // registration throws, the next call builds the registry again from the start.
  static const ToolRegistry registry = build();
  return registry;
}

}  // namespace kivo::tools
