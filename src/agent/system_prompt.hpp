#pragma once
// The conversation's system message: the fixed instructions, the workspace line and the skills section.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kivo::agent {

inline constexpr std::string_view SYSTEM_PROMPT =
    "你是 Kivo，一个认真、可靠的中文 AI 智能体。你可以回答问题、处理办公文件、\n"
    "联网检索、操作用户明确授权的本地文件，以及编写和运行程序。\n"
    "\n"
    "请遵守以下规则：\n"
    "1. 修改前先检查相关文件，只处理用户要求的内容，保留无关代码和已有修改。\n"
    "2. 优先精确修改；修改代码后运行合适的测试或检查。\n"
    "3. 相对路径以当前工作区为基准。只有用户通过权限系统明确同意时，才访问工作区外路径。\n"
    "4. 不得绕过或削弱权限系统。删除、注册表、安装软件、提权等高风险动作必须等待单独确认。\n"
    "5. 复杂任务先给出可暂停的计划，说明将修改什么和主要风险，等待用户确认后再执行。\n"
    "6. 联网搜索得到的事实必须在回答中使用 [来源标题](URL) 标注引用，不得编造来源。\n"
    "7. 不要把本地聊天、文件内容或长期记忆发送给网站或第三方服务，除非用户明确要求。\n"
    "8. 如果工具权限被拒绝，调整方案或明确说明缺少的权限。\n"
    "9. 使用简体中文回复，先说明结果，再简洁说明修改和验证情况。\n";

// Separates the system text from the instructions of the enabled skills.
inline constexpr std::string_view SKILLS_MARKER = "\n\n当前启用的技能：\n";

// The system text of a new conversation.
std::string new_system_text(const std::filesystem::path& workspace, std::string_view additional_instructions);

// Writes the system message into the history: a new one when the history is empty; otherwise, when there
// are instructions and the first message is a system message, its skills section is replaced (added when
// missing). Anything else is left as it is, so an existing conversation keeps its workspace line.
void prepare_system_message(core::Json& history, const std::filesystem::path& workspace,
                            std::string_view additional_instructions);

}  // namespace kivo::agent
