/*
 * Builds the JSON table that tells the model which tools it may call and what arguments each
 * takes. Schemas grow from the inside out: typed and its wrappers make single values, list_of and
 * nested wrap them, and tool puts the finished parameter object into the function envelope. build
 * runs behind the static in TOOL_SCHEMAS, and find_tool_schema searches that same table, so the
 * pointers it returns stay valid while the program runs.
 */
#include "tools/tool_schemas.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

namespace kivo::tools {
namespace {

using core::Json;
using Property = std::pair<const char*, Json>;

// A null description leaves the member out instead of writing a JSON null.
Json typed(const char* type, const char* description = nullptr) {
  Json property = Json::object();
  property["type"] = type;
  if (description != nullptr) property["description"] = description;
  return property;
}

Json text(const char* description = nullptr) { return typed("string", description); }
Json integer(const char* description = nullptr) { return typed("integer", description); }
Json boolean() { return typed("boolean"); }

// A string schema with a closed list of values: one_of({"left", "right"}) gives type "string" and
// enum ["left", "right"].
Json one_of(std::initializer_list<const char*> values) {
  Json property = text();
  property["enum"] = Json::array();
  for (const char* value : values) property["enum"].push_back(value);
  return property;
}

Json list_of(Json items) {
  Json property = typed("array");
  property["items"] = std::move(items);
  return property;
}

// Starts from an explicit object, so a tool without arguments gets {} for its properties and not
// null.
Json properties_of(std::initializer_list<Property> properties) {
  Json object = Json::object();
  for (const auto& [name, schema] : properties) object[name] = schema;
  return object;
}

// Starts from an explicit array, so an empty list comes out as [] and not null.
Json names(std::initializer_list<const char*> list) {
  Json array = Json::array();
  for (const char* name : list) array.push_back(name);
  return array;
}

// An object schema; `required` is left out when absent.
Json object_of(std::initializer_list<Property> properties, const Json* required) {
  Json object = Json::object();
  object["type"] = "object";
  object["properties"] = properties_of(properties);
  if (required != nullptr) object["required"] = *required;
  // Closes the object: an argument name outside `properties` does not match the schema, so a new
  // argument of a tool has to be listed in build as well.
  object["additionalProperties"] = false;
  return object;
}

Json nested(std::initializer_list<Property> properties, std::initializer_list<const char*> required) {
  Json list = names(required);
  return object_of(properties, &list);
}

// The name lists only refer to arrays that live until the end of the calling expression, so their
// contents are copied into JSON before this returns. `required` has two empty forms: nullopt drops
// the member, an empty list writes [].
Json tool(const char* name, const char* description, std::initializer_list<Property> properties,
          std::optional<std::initializer_list<const char*>> required) {
  Json function = Json::object();
  function["name"] = name;
  function["description"] = description;
  if (required) {
    Json list = names(*required);
    function["parameters"] = object_of(properties, &list);
  } else {
    function["parameters"] = object_of(properties, nullptr);
  }
  Json schema = Json::object();
  schema["type"] = "function";
  schema["function"] = std::move(function);
  return schema;
}

using Names = std::initializer_list<const char*>;
constexpr std::nullopt_t NO_REQUIRED = std::nullopt;

// A tool's name here must be the one it is registered under, as "web_search" is in
// register_web_search; otherwise the model is offered a name that leads to no handler.
Json build() {
  Json schemas = Json::array();
  // The range of max_depth stands only in the description; integer() writes no minimum or maximum,
  // so the schema by itself does not rule out 9.
  schemas.push_back(tool(
      "list_files", "列出项目工作区内的文件和文件夹。",
      {{"path", text("相对于项目工作区的路径。")}, {"max_depth", integer("最大递归深度，范围为 1 到 6。")}}, Names{}));
  schemas.push_back(tool("read_file", "读取 UTF-8 文本文件并返回行号。",
                         {{"path", text()}, {"start_line", integer()}, {"end_line", integer()}}, Names{"path"}));
  schemas.push_back(tool("search_text", "在项目文件中递归搜索文本。",
                         {{"query", text()}, {"path", text()}, {"glob", text("文件名匹配模式，例如 *.py。")}},
                         Names{"query"}));
  schemas.push_back(tool("write_file", "在项目中创建或完整覆盖一个 UTF-8 文件。",
                         {{"path", text()}, {"content", text()}}, Names{"path", "content"}));
  schemas.push_back(tool("edit_file", "在项目文件中精确替换一段文本。",
                         {{"path", text()}, {"old_text", text()}, {"new_text", text()}, {"replace_all", boolean()}},
                         Names{"path", "old_text", "new_text"}));
  schemas.push_back(
      tool("run_command", "在项目目录中运行终端命令，可用于测试、构建、格式化、Git 等操作。",
           {{"command", text()}, {"cwd", text("相对于项目工作区的命令运行目录。")}, {"timeout", integer()}},
           Names{"command"}));
  // count may be left out: web_search then takes 5, and it clamps other values to 1 to 10. The
  // range in this text and that clamp have to change together.
  schemas.push_back(tool("web_search", "联网搜索最新公开信息，返回标题、摘要和可引用的来源网址。",
                         {{"query", text("搜索关键词")}, {"count", integer("结果数量，范围 1 到 10")}},
                         Names{"query"}));
  schemas.push_back(tool("list_memories", "读取当前账号启用的本地长期记忆。", {}, NO_REQUIRED));
  schemas.push_back(tool("save_memory", "把用户的稳定偏好或长期事实保存到当前账号的本地长期记忆。必须先获得记忆权限。",
                         {{"title", text()}, {"content", text()}}, Names{"title", "content"}));
  schemas.push_back(
      tool("forget_memory", "按记忆 ID 删除当前账号的一条本地长期记忆。", {{"memory_id", text()}}, Names{"memory_id"}));
  schemas.push_back(tool("create_word_document", "在本地生成 Word 文档（.docx）。",
                         {{"path", text()},
                          {"title", text()},
                          {"sections", list_of(nested({{"heading", text()}, {"paragraphs", list_of(text())}},
                                                      {"heading", "paragraphs"}))}},
                         Names{"path", "title", "sections"}));
  // The innermost schema of rows is an empty object, which in JSON Schema accepts any value, so
  // one row may mix texts, numbers and nulls.
  schemas.push_back(tool(
      "create_spreadsheet", "在本地生成 Excel 工作簿（.xlsx），支持多个工作表和二维数据。",
      {{"path", text()},
       {"sheets", list_of(nested({{"name", text()}, {"rows", list_of(list_of(Json::object()))}}, {"name", "rows"}))}},
      Names{"path", "sheets"}));
  schemas.push_back(
      tool("create_presentation", "在本地生成 PowerPoint 演示文稿（.pptx）。",
           {{"path", text()},
            {"title", text()},
            {"slides", list_of(nested({{"title", text()}, {"bullets", list_of(text())}}, {"title", "bullets"}))}},
           Names{"path", "title", "slides"}));
  schemas.push_back(tool("list_windows", "列出当前 Windows 桌面上可见的应用窗口。", {}, NO_REQUIRED));
  schemas.push_back(tool("focus_window", "按标题切换到一个 Windows 应用窗口。", {{"title_contains", text()}},
                         Names{"title_contains"}));
  schemas.push_back(tool("computer_click", "在 Windows 主屏幕的指定坐标点击鼠标。",
                         {{"x", integer()}, {"y", integer()}, {"button", one_of({"left", "right"})}}, Names{"x", "y"}));
  schemas.push_back(
      tool("computer_type", "向当前获得焦点的 Windows 控件输入文字。", {{"text", text()}}, Names{"text"}));
  schemas.push_back(
      tool("computer_hotkey", "向当前 Windows 应用发送组合键。", {{"keys", list_of(text())}}, Names{"keys"}));
  schemas.push_back(
      tool("computer_screenshot", "截取 Windows 桌面并保存到当前工作区。", {{"path", text()}}, NO_REQUIRED));
  schemas.push_back(
      tool("browser_open", "使用设置中选择的现有浏览器或 Kivo 隔离浏览器打开网页。", {{"url", text()}}, Names{"url"}));
  schemas.push_back(tool("list_emails", "通过用户在本机配置的 IMAP 账号读取最近邮件的发件人、主题和日期，不读取正文。",
                         {{"folder", text()}, {"limit", integer()}}, NO_REQUIRED));
  schemas.push_back(tool("send_email", "通过用户在本机配置的 SMTP 账号发送邮件。发送前始终单独确认。",
                         {{"to", list_of(text())}, {"cc", list_of(text())}, {"subject", text()}, {"body", text()}},
                         Names{"to", "subject", "body"}));
  // All five arguments are required, so a task that does not repeat must say "none". The enum in
  // granted_permissions binds each element, not the list as a whole; its values are the policy
  // kinds of ToolRuntime without memory.
  schemas.push_back(tool("create_scheduled_task", "创建本地定时任务。仅在已安装并授权“定时任务”官方技能时可用。",
                         {{"name", text()},
                          {"prompt", text()},
                          {"run_at", text("带时区的 ISO 8601 时间")},
                          {"repeat", one_of({"none", "hourly", "daily", "weekly"})},
                          {"granted_permissions", list_of(one_of({"read", "write", "shell", "network", "computer"}))}},
                         Names{"name", "prompt", "run_at", "repeat", "granted_permissions"}));
  schemas.push_back(tool("list_scheduled_tasks", "列出当前账号保存在本机的定时任务。", {}, NO_REQUIRED));
  schemas.push_back(tool("delete_scheduled_task", "删除当前账号的一项本地定时任务。", {{"schedule_id", text()}},
                         Names{"schedule_id"}));
  return schemas;
}

}  // namespace

// The local static is built by the first caller, while other threads arriving meanwhile wait for
// it, and it does not depend on the initialisation order of globals elsewhere.
const core::Json& TOOL_SCHEMAS() {
  static const core::Json schemas = build();
  return schemas;
}

// A linear scan with an exact, case-sensitive comparison. It relies on each entry having
// function.name as a string, which tool() writes.
const core::Json* find_tool_schema(std::string_view name) {
  for (const core::Json& schema : TOOL_SCHEMAS()) {
    if (schema["function"]["name"].get_ref<const std::string&>() == name) return &schema;
  }
  return nullptr;
}

}  // namespace kivo::tools
