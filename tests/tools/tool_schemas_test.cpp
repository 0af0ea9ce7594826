/*
 * Holds the list of tool schemas to a fixed table and to exact JSON text. One test walks ROWS and
 * the schemas side by side, so order, names, descriptions and required lists must agree, and
 * lookup by name must lead to the same elements. The other dumps chosen schemas and compares them
 * character by character, which also fixes the order of members and the wording of parameter
 * descriptions. A changed name, description or required list therefore needs the same change in
 * ROWS.
 */
#include "tools/tool_schemas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::tools {
namespace {

using core::Json;

struct Row {
  const char* name;
  const char* description;
  // An empty vector is a different case: the member must then be present as [].
  std::optional<std::vector<std::string>> required;  // nullopt: no `required` member
};

// The order counts, because row i is compared with schema i; a new tool needs its row at the same
// place. Tools that demand no argument come in two forms: list_files has an empty required list,
// while list_windows has none at all.
const Row ROWS[] = {
    {"list_files", "列出项目工作区内的文件和文件夹。", std::vector<std::string>{}},
    {"read_file", "读取 UTF-8 文本文件并返回行号。", std::vector<std::string>{"path"}},
    {"search_text", "在项目文件中递归搜索文本。", std::vector<std::string>{"query"}},
    {"write_file", "在项目中创建或完整覆盖一个 UTF-8 文件。", std::vector<std::string>{"path", "content"}},
    {"edit_file", "在项目文件中精确替换一段文本。", std::vector<std::string>{"path", "old_text", "new_text"}},
    {"run_command", "在项目目录中运行终端命令，可用于测试、构建、格式化、Git 等操作。",
     std::vector<std::string>{"command"}},
    {"web_search", "联网搜索最新公开信息，返回标题、摘要和可引用的来源网址。", std::vector<std::string>{"query"}},
    {"list_memories", "读取当前账号启用的本地长期记忆。", std::nullopt},
    {"save_memory", "把用户的稳定偏好或长期事实保存到当前账号的本地长期记忆。必须先获得记忆权限。",
     std::vector<std::string>{"title", "content"}},
    {"forget_memory", "按记忆 ID 删除当前账号的一条本地长期记忆。", std::vector<std::string>{"memory_id"}},
    {"create_word_document", "在本地生成 Word 文档（.docx）。", std::vector<std::string>{"path", "title", "sections"}},
    {"create_spreadsheet", "在本地生成 Excel 工作簿（.xlsx），支持多个工作表和二维数据。",
     std::vector<std::string>{"path", "sheets"}},
    {"create_presentation", "在本地生成 PowerPoint 演示文稿（.pptx）。",
     std::vector<std::string>{"path", "title", "slides"}},
    {"list_windows", "列出当前 Windows 桌面上可见的应用窗口。", std::nullopt},
    {"focus_window", "按标题切换到一个 Windows 应用窗口。", std::vector<std::string>{"title_contains"}},
    {"computer_click", "在 Windows 主屏幕的指定坐标点击鼠标。", std::vector<std::string>{"x", "y"}},
    {"computer_type", "向当前获得焦点的 Windows 控件输入文字。", std::vector<std::string>{"text"}},
    {"computer_hotkey", "向当前 Windows 应用发送组合键。", std::vector<std::string>{"keys"}},
    {"computer_screenshot", "截取 Windows 桌面并保存到当前工作区。", std::nullopt},
    {"browser_open", "使用设置中选择的现有浏览器或 Kivo 隔离浏览器打开网页。", std::vector<std::string>{"url"}},
    {"list_emails", "通过用户在本机配置的 IMAP 账号读取最近邮件的发件人、主题和日期，不读取正文。", std::nullopt},
    {"send_email", "通过用户在本机配置的 SMTP 账号发送邮件。发送前始终单独确认。",
     std::vector<std::string>{"to", "subject", "body"}},
    {"create_scheduled_task", "创建本地定时任务。仅在已安装并授权“定时任务”官方技能时可用。",
     std::vector<std::string>{"name", "prompt", "run_at", "repeat", "granted_permissions"}},
    {"list_scheduled_tasks", "列出当前账号保存在本机的定时任务。", std::nullopt},
    {"delete_scheduled_task", "删除当前账号的一项本地定时任务。", std::vector<std::string>{"schedule_id"}},
};

TEST(ToolSchemas, TableInOrder) {
  // Taken by reference, since the checks on addresses below would fail against a copy.
  const Json& schemas = TOOL_SCHEMAS();
  // Stops the test on a mismatch, because the loop uses the row count to index the schemas.
  ASSERT_EQ(schemas.size(), std::size(ROWS));
  for (size_t i = 0; i < std::size(ROWS); ++i) {
    const Json& schema = schemas[i];
    const Row& row = ROWS[i];
    // Adds the tool's name to a failure, which would otherwise show only the differing values.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(schema["type"], "function");
    EXPECT_EQ(schema["function"]["name"], row.name);
    EXPECT_EQ(schema["function"]["description"], row.description);
    const Json& parameters = schema["function"]["parameters"];
    EXPECT_EQ(parameters["type"], "object");
    EXPECT_TRUE(parameters["properties"].is_object());
    EXPECT_EQ(parameters["additionalProperties"], false);
    // Asks whether the optional holds a vector, not whether that vector has entries, so list_files
    // takes this branch too.
    if (row.required) {
      ASSERT_TRUE(parameters.contains("required"));
      EXPECT_EQ(parameters["required"].get<std::vector<std::string>>(), *row.required);
      // A required name missing from properties could not be satisfied: additionalProperties is
      // false, so the same argument would be both demanded and forbidden.
      for (const std::string& name : *row.required) EXPECT_TRUE(parameters["properties"].contains(name)) << name;
    } else {
      EXPECT_FALSE(parameters.contains("required"));
    }
    // Compares addresses: the lookup returns a pointer into the list itself.
    EXPECT_EQ(find_tool_schema(row.name), &schema);
  }
  // An unknown name gives a null pointer. The test below dereferences lookups directly, which
  // relies on its names being in the table.
  EXPECT_EQ(find_tool_schema("delete_everything"), nullptr);
  EXPECT_EQ(&TOOL_SCHEMAS(), &schemas);  // built once
}

TEST(ToolSchemas, ExactShapes) {
  // Compares text, not Json values, so member order, the spaces after commas and colons and the
  // unescaped Chinese all count. The range of max_depth stands only in its description; the schema
  // has no minimum or maximum for it.
  EXPECT_EQ(
      core::dumps(*find_tool_schema("list_files")),
      R"({"type": "function", "function": {"name": "list_files", "description": "列出项目工作区内的文件和文件夹。", )"
      R"("parameters": {"type": "object", "properties": {"path": {"type": "string", "description": "相对于项目工作区的路径。"}, )"
      R"("max_depth": {"type": "integer", "description": "最大递归深度，范围为 1 到 6。"}}, "required": [], "additionalProperties": false}}})");
  EXPECT_EQ(core::dumps((*find_tool_schema("list_windows"))["function"]["parameters"]),
            R"({"type": "object", "properties": {}, "additionalProperties": false})");
  // The properties keep the order x, y, button rather than an alphabetical one. button is
  // optional, as the table requires only x and y.
  EXPECT_EQ(
      core::dumps((*find_tool_schema("computer_click"))["function"]["parameters"]["properties"]),
      R"({"x": {"type": "integer"}, "y": {"type": "integer"}, "button": {"type": "string", "enum": ["left", "right"]}})");
  // The ISO 8601 form of run_at is likewise asked for in words only, while repeat and the
  // permissions are limited by an enum.
  EXPECT_EQ(
      core::dumps((*find_tool_schema("create_scheduled_task"))["function"]["parameters"]["properties"]),
      R"({"name": {"type": "string"}, "prompt": {"type": "string"}, )"
      R"("run_at": {"type": "string", "description": "带时区的 ISO 8601 时间"}, )"
      R"("repeat": {"type": "string", "enum": ["none", "hourly", "daily", "weekly"]}, )"
      R"("granted_permissions": {"type": "array", "items": {"type": "string", "enum": ["read", "write", "shell", "network", "computer"]}}})");
  // The innermost empty items schema accepts values of every type, so a cell may be a number, a
  // string or null.
  EXPECT_EQ(
      core::dumps((*find_tool_schema("create_spreadsheet"))["function"]["parameters"]["properties"]["sheets"]),
      R"({"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"}, )"
      R"("rows": {"type": "array", "items": {"type": "array", "items": {}}}}, "required": ["name", "rows"], "additionalProperties": false}})");
  // Nested objects carry their own required and additionalProperties, which the table test does
  // not look at.
  EXPECT_EQ(
      core::dumps((*find_tool_schema("create_word_document"))["function"]["parameters"]["properties"]["sections"]),
      R"({"type": "array", "items": {"type": "object", "properties": {"heading": {"type": "string"}, )"
      R"("paragraphs": {"type": "array", "items": {"type": "string"}}}, "required": ["heading", "paragraphs"], "additionalProperties": false}})");
}

}  // namespace
}  // namespace kivo::tools
