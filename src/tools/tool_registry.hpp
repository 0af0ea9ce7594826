#pragma once
// Tool families (files, command, web search, office, computer, mail, memory, schedule) register the
// operations they implement here; the runtime dispatches to them by name.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kivo::tools {

struct ToolRuntime;

// Carries out one tool call. `arguments` is an object whose members all belong to the tool's schema and
// that holds every required member. Returns the tool's result members as an object, without `ok`.
// Ordinary failures are thrown as core::ToolError (or I/O failures); bad argument values as ArgumentError.
using ToolHandler = std::function<core::Json(const ToolRuntime& runtime, const core::Json& arguments)>;

class ToolRegistry {
 public:
  // Throws std::invalid_argument for a name that no tool schema has, or a name registered twice:
  // both are mistakes in the program, not in the model's input.
  void add(std::string name, ToolHandler handler);
  // nullptr when no family has registered the tool.
  const ToolHandler* find(std::string_view name) const;
  bool empty() const { return handlers_.empty(); }

 private:
  std::map<std::string, ToolHandler, std::less<>> handlers_;
};

// The families built into the program, registered once on first use.
const ToolRegistry& builtin_tools();

}  // namespace kivo::tools
