/*
 * Checks the system message that constructing a KivoAgent writes into the history it is given. An
 * empty or null history gets a message made of the prompt, the workspace and, when instructions
 * are given, a skills section. A history that begins with a system message has only its skills
 * section added or replaced. No model is called: the tests build an agent and look at the history.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/kivo_agent.hpp"
#include "agent/system_prompt.hpp"
#include "core/text.hpp"
#include "scripted_client.hpp"

namespace kivo::agent {
namespace {

using core::Json;

// Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
// `part` must not be empty.
size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class SystemMessageTest : public ::testing::Test {
 protected:
  // The constructor does the work under test, on the caller's `history` itself, so the tests drop
  // the returned agent.
  KivoAgent build(Json& history, std::string instructions) {
    AgentOptions options;
    options.additional_instructions = std::move(instructions);
    return KivoAgent(client_, runtime_, history, std::move(options));
  }

  testing::ScriptedClient client_;
  // The u8 literal makes the path from UTF-8 whatever the system's narrow encoding is, as the
  // message is expected to hold the same characters.
  tools::ToolRuntime runtime_{.workspace = u8"/home/用户/项目",
                              .write_policy = tools::Policy::Ask,
                              .shell_policy = tools::Policy::Ask,
                              .approval_callback = nullptr};
};

TEST(SystemPrompt, ThirteenLinesEndedByLineFeeds) {
  const std::vector<std::string> expected = {
      "你是 Kivo，一个认真、可靠的中文 AI 智能体。你可以回答问题、处理办公文件、",
      "联网检索、操作用户明确授权的本地文件，以及编写和运行程序。",
      "",
      "请遵守以下规则：",
      "1. 修改前先检查相关文件，只处理用户要求的内容，保留无关代码和已有修改。",
      "2. 优先精确修改；修改代码后运行合适的测试或检查。",
      "3. 相对路径以当前工作区为基准。只有用户通过权限系统明确同意时，才访问工作区外路径。",
      "4. 不得绕过或削弱权限系统。删除、注册表、安装软件、提权等高风险动作必须等待单独确认。",
      "5. 复杂任务先给出可暂停的计划，说明将修改什么和主要风险，等待用户确认后再执行。",
      "6. 联网搜索得到的事实必须在回答中使用 [来源标题](URL) 标注引用，不得编造来源。",
      "7. 不要把本地聊天、文件内容或长期记忆发送给网站或第三方服务，除非用户明确要求。",
      "8. 如果工具权限被拒绝，调整方案或明确说明缺少的权限。",
      "9. 使用简体中文回复，先说明结果，再简洁说明修改和验证情况。",
      "",  // the last piece after the final line feed
  };
  // Thirteen line feeds split the text into fourteen pieces, the last one empty.
  EXPECT_EQ(core::text::split(SYSTEM_PROMPT, '\n'), expected);
  EXPECT_EQ(SKILLS_MARKER, "\n\n当前启用的技能：\n");
}

TEST_F(SystemMessageTest, NewConversationGetsPromptWorkspaceAndSkills) {
  Json plain = Json::array();
  build(plain, "");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], Json::object({{"role", "system"},
                                    {"content", std::string(SYSTEM_PROMPT) + "\nWorkspace: /home/用户/项目"}}));
  // The prompt's own last line feed and the one before "Workspace" together leave an empty line
  // between them.
  EXPECT_NE(plain[0]["content"].get<std::string>().find("情况。\n\nWorkspace: "), std::string::npos);

  Json skilled = Json::array();
  build(skilled, "技能：写周报");
  EXPECT_EQ(skilled[0]["content"],
            std::string(SYSTEM_PROMPT) + "\nWorkspace: /home/用户/项目\n\n当前启用的技能：\n技能：写周报");
}

TEST_F(SystemMessageTest, SkillsSectionIsReplacedNeverDuplicated) {
  Json history = Json::array();
  build(history, "旧技能");
  history.push_back(Json::object({{"role", "user"}, {"content", "你好"}}));
  const std::string base = std::string(SYSTEM_PROMPT) + "\nWorkspace: /home/用户/项目";

  // The second and third agents find the marker left by the one before and replace what follows
  // it. The prompt, the workspace line and the user's message stay.
  build(history, "新技能");
  build(history, "最新技能");
  ASSERT_EQ(history.size(), 2u);
  const std::string content = history[0]["content"].get<std::string>();
  EXPECT_EQ(content, base + std::string(SKILLS_MARKER) + "最新技能");
  EXPECT_EQ(occurrences(content, SKILLS_MARKER), 1u);
  EXPECT_EQ(history[1]["content"], "你好");
}

TEST_F(SystemMessageTest, ExistingConversationKeepsItsTextWithoutInstructions) {
  Json history = Json::array({Json::object({{"role", "system"}, {"content", "旧的说明\nWorkspace: D:/old"}}),
                              Json::object({{"role", "user"}, {"content", "hi"}})});
  const Json before = history;
  // With no instructions even a changed workspace leaves the stored message as it was.
  runtime_.workspace = "/elsewhere";
  build(history, "");
  EXPECT_EQ(history, before);

  // A system message without a skills section gets one; the workspace line stays the old one.
  build(history, "技能 A");
  EXPECT_EQ(history[0]["content"], "旧的说明\nWorkspace: D:/old\n\n当前启用的技能：\n技能 A");
}

// No system message is put in front, so the skills given here are not stored anywhere in the
// history.
TEST_F(SystemMessageTest, HistoryNotStartingWithSystemIsLeftAlone) {
  Json history = Json::array({Json::object({{"role", "user"}, {"content", "hi"}})});
  const Json before = history;
  build(history, "技能");
  EXPECT_EQ(history, before);
}

TEST_F(SystemMessageTest, NullHistoryBecomesANewConversation) {
  // A default Json is null, not an empty array; the agent must turn the caller's variable into an
  // array.
  Json history;  // a stored conversation without history
  build(history, "");
  ASSERT_TRUE(history.is_array());
  EXPECT_EQ(history.size(), 1u);
}

}  // namespace
}  // namespace kivo::agent
