#pragma once
// The schema table of every tool that can be offered to the model, in the order offered.
#include <string_view>

#include "core/json.hpp"

namespace kivo::tools {

// The 25 function-tool schema objects (chat-completions form), built once on first use.
const core::Json& TOOL_SCHEMAS();

// The schema of one tool by name; nullptr for a name no tool has.
const core::Json* find_tool_schema(std::string_view name);

}  // namespace kivo::tools
