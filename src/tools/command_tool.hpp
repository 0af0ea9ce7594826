#pragma once
// run_command: a terminal command through the system command shell, in a folder of the model's choice.
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

inline constexpr std::string_view HIGH_RISK_COMMAND_NOTICE = "高风险操作：需要单独确认";

// The command's time limit in seconds: the requested one when given and not 0, else the runtime's; then
// at least 1 and at most the runtime's. The model can shorten the limit, never lengthen it.
long long command_time_limit(long long command_timeout, long long requested);

void register_command_tool(ToolRegistry& registry);

}  // namespace kivo::tools
