#pragma once
// list_memories, save_memory and forget_memory: the account's long-term memories, through the runtime's
// memory callbacks (the runtime itself stores nothing).
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

inline constexpr std::string_view MEMORY_UNAVAILABLE = "当前运行方式不支持长期记忆";

void register_memory_tools(ToolRegistry& registry);

}  // namespace kivo::tools
