#pragma once
// create_scheduled_task, list_scheduled_tasks and delete_scheduled_task, through the runtime's schedule
// callbacks, which are present only while the scheduled-tasks skill allows scheduling.
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

inline constexpr std::string_view SCHEDULE_SKILL_MISSING = "请先从官方技能市场安装并授权“定时任务”技能";
inline constexpr std::string_view SCHEDULE_SKILL_DISABLED = "定时任务技能未启用";

void register_schedule_tools(ToolRegistry& registry);

}  // namespace kivo::tools
