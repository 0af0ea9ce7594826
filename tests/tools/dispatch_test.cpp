/*
 * Checks how ToolRuntime::execute answers a tool call: the name is looked up, the arguments are
 * checked, the handler runs, and its members come back with an "ok" flag. The fixture fills a
 * registry with small handlers and gives the runtime a pointer to it, so a test only needs a name
 * and arguments. Failures split in two: some exceptions become a result with "ok" false and an
 * "error" text, while others leave execute and reach the caller. The tests at the end use
 * format_result and ToolRegistry directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

using core::Json;

// A registry of stand-in families, each showing one way a tool can end.
ToolRegistry stand_in_tools() {
  // The names used here have to exist in the schema table, because add throws
  // std::invalid_argument for a name without a schema.
  ToolRegistry registry;
  // Echoes the converted arguments, so a test can read from the result what text_argument and
  // whole_number_argument made of them. The last parameter is the fallback: a null start_line
  // comes back as 1.
  registry.add("read_file", [](const ToolRuntime&, const Json& arguments) {
    Json members = Json::object();
    members["path"] = text_argument(arguments, "path");
    members["start_line"] = whole_number_argument(arguments, "start_line", 1);
    members["end_line"] = whole_number_argument(arguments, "end_line", 400);
    return members;
  });
  // approve has to leave by an exception when the policy refuses, since its return value is not
  // looked at; the exit code is reached only after approval.
  registry.add("run_command", [](const ToolRuntime& runtime, const Json& arguments) {
    runtime.approve("shell", text_argument(arguments, "command"));
    return Json::object({{"exit_code", 0}});
  });
  // Returns an "ok" of its own, and as text, to show that a handler cannot set the flag that
  // execute reports.
  registry.add("list_memories", [](const ToolRuntime&, const Json&) {
    return Json::object({{"items", Json::array()}, {"ok", "ignored"}, {"note", "说明"}});
  });
  registry.add("write_file", [](const ToolRuntime&, const Json&) -> Json { throw core::IoError("磁盘已满"); });
  // Throws a standard library exception, not one of the core types, so execute has to cover both
  // kinds.
  registry.add("list_files", [](const ToolRuntime&, const Json&) -> Json {
    throw std::filesystem::filesystem_error("cannot list", std::make_error_code(std::errc::permission_denied));
  });
  registry.add("web_search", [](const ToolRuntime&, const Json&) -> Json {
    throw core::HttpFailure(core::HttpFailure::Kind::Connect, "Could not connect to server");
  });
  registry.add("edit_file",
               [](const ToolRuntime&, const Json&) -> Json { throw core::ToolError("没有找到要替换的原文本"); });
  registry.add("list_windows", [](const ToolRuntime&, const Json&) -> Json {
    throw core::ComputerError("首个正式版的电脑操作只支持 Windows");
  });
  registry.add("send_email",
               [](const ToolRuntime&, const Json&) -> Json { throw core::MailError("邮件服务器拒绝登录"); });
  registry.add("save_memory",
               [](const ToolRuntime&, const Json&) -> Json { throw core::InvalidInput("长期记忆需要标题和内容"); });
  return registry;
}

class DispatchTest : public ::testing::Test {
 protected:
  // runtime_ holds a pointer to this member, so the registry must outlive it; declared first, it
  // is built first and destroyed last.
  ToolRegistry registry_ = stand_in_tools();
  // The callback says yes to everything, so when run_command is refused the cause is the Never
  // policy and not the answer of a user.
  ToolRuntime runtime_{.workspace = "/",
                       .write_policy = Policy::Ask,
                       .shell_policy = Policy::Never,
                       .approval_callback = [](const std::string&, const std::string&, HighRisk) { return true; },
                       .tools = &registry_};

  // Builds the complete expected result; comparing whole objects also catches a stray extra
  // member.
  Json failure(const std::string& message) { return Json::object({{"ok", false}, {"error", message}}); }
};

// Two messages are kept apart: a name missing from the schema table is unknown, while a name with
// a schema but no handler is unavailable.
TEST_F(DispatchTest, UnknownAndUnbuiltToolsFailAsResults) {
  EXPECT_EQ(runtime_.execute("delete_everything", Json::object()), failure("未知工具：delete_everything"));
  // An empty name takes the same path as any other unknown name, so the message simply ends after
  // the colon.
  EXPECT_EQ(runtime_.execute("", Json::object()), failure("未知工具："));
  // Named in the schema table, but no family carries it out in this program.
  EXPECT_EQ(runtime_.execute("create_spreadsheet", Json::object({{"path", "a.xlsx"}, {"sheets", Json::array()}})),
            failure("工具暂不可用：create_spreadsheet"));
  // Only the copy loses its registry. A null tools pointer must give the same answer as a missing
  // handler, not a crash.
  ToolRuntime bare = runtime_;
  bare.tools = nullptr;
  EXPECT_EQ(bare.execute("read_file", Json::object({{"path", "a"}})), failure("工具暂不可用：read_file"));
}

// Each case breaks one rule and expects its exact message. The refusal of encoding comes from
// execute's own check: the handler never asks for that argument, and the message holds the tool
// name, which the argument helpers are not given. Null is refused for the required path, although
// it counts as not given for start_line.
TEST_F(DispatchTest, ArgumentMismatchNamesTheArgument) {
  struct Case {
    Json arguments;
    std::string error;
  } cases[] = {
      {Json::object(), "参数无效：缺少必需的参数 path"},
      {Json::object({{"path", "a"}, {"encoding", "gbk"}}), "参数无效：工具 read_file 不接受参数 encoding"},
      {Json::object({{"path", 5}}), "参数无效：参数 path 必须是文本"},
      {Json::object({{"path", nullptr}}), "参数无效：参数 path 必须是文本"},
      {Json::object({{"path", "a"}, {"start_line", Json::array({1})}}), "参数无效：参数 start_line 必须是整数"},
      {Json::object({{"path", "a"}, {"end_line", Json::object()}}), "参数无效：参数 end_line 必须是整数"},
      {Json::parse(R"({"path": "a", "end_line": 1e30})"), "参数无效：参数 end_line 超出整数范围"},
      {Json::array({"a"}), "参数无效：参数必须是一个对象"},
  };
  // The dumped arguments are printed on a mismatch, which tells the cases of the loop apart.
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_.execute("read_file", c.arguments), failure(c.error)) << c.arguments.dump();
  }
}

TEST_F(DispatchTest, WholeNumbersAreCutAndReadFromText) {
  // Fractions are cut toward zero: -2.7 gives -2, where rounding down would give -3. The negative
  // line number passes, so a range check would be up to the tool.
  Json result = runtime_.execute("read_file", Json::object({{"path", "a"}, {"start_line", "12"}, {"end_line", -2.7}}));
  EXPECT_EQ(result, Json::object({{"ok", true}, {"path", "a"}, {"start_line", 12}, {"end_line", -2}}));
  result = runtime_.execute("read_file", Json::object({{"path", "a"}, {"start_line", nullptr}, {"end_line", 9.99}}));
  EXPECT_EQ(result["start_line"], 1);
  EXPECT_EQ(result["end_line"], 9);
  // Text that is no whole number is not the tool's failure: it leaves execute and ends the run.
  EXPECT_THROW(runtime_.execute("read_file", Json::object({{"path", "a"}, {"start_line", "abc"}})), core::InvalidInput);
  // Cutting applies to JSON numbers only; the same value written as text is refused.
  EXPECT_THROW(runtime_.execute("read_file", Json::object({{"path", "a"}, {"start_line", "1.5"}})), core::InvalidInput);
}

// The arguments satisfy each tool's schema. Otherwise the argument check would answer first and
// the handler's exception would never be thrown.
TEST_F(DispatchTest, OrdinaryFailuresBecomeResults) {
  EXPECT_EQ(runtime_.execute("run_command", Json::object({{"command", "git status"}})), failure("shell 权限已被禁用"));
  EXPECT_EQ(runtime_.execute("write_file", Json::object({{"path", "a"}, {"content", ""}})), failure("磁盘已满"));
  EXPECT_EQ(runtime_.execute("web_search", Json::object({{"query", "x"}})), failure("Could not connect to server"));
  EXPECT_EQ(runtime_.execute("edit_file", Json::object({{"path", "a"}, {"old_text", "x"}, {"new_text", "y"}})),
            failure("没有找到要替换的原文本"));
  Json listed = runtime_.execute("list_files", Json::object());
  EXPECT_EQ(listed["ok"], false);
  // The standard promises only that what() contains the given text; the rest differs between
  // libraries, so the whole message is not compared.
  EXPECT_NE(listed["error"].get<std::string>().find("cannot list"), std::string::npos);
}

TEST_F(DispatchTest, RunEndingFailuresLeaveExecute) {
  // EXPECT_THROW checks only the type, so the message needs a try block; ADD_FAILURE is reached
  // only if execute returns normally.
  try {
    runtime_.execute("list_windows", Json::object());
    ADD_FAILURE() << "caught";
  } catch (const core::ComputerError& error) {
    EXPECT_STREQ(error.what(), "首个正式版的电脑操作只支持 Windows");
  }
  // Empty texts and an empty list pass the argument check, so the exception seen here is the
  // handler's own.
  EXPECT_THROW(runtime_.execute("send_email", Json::object({{"to", Json::array()}, {"subject", ""}, {"body", ""}})),
               core::MailError);
  EXPECT_THROW(runtime_.execute("save_memory", Json::object({{"title", ""}, {"content", ""}})), core::InvalidInput);
}

// The handler's "ok" of "ignored" is replaced by true, and its other members follow in the order
// it added them.
TEST_F(DispatchTest, SuccessPutsOkFirstAndKeepsTheToolsOrder) {
  Json result = runtime_.execute("list_memories", Json::object());
  EXPECT_EQ(ToolRuntime::format_result(result), R"({"ok": true, "items": [], "note": "说明"})");
}

// The format has a space after each comma and colon, also inside nested values, and leaves
// non-ASCII text unescaped. Json's own compact dump has no such spaces, so it would not match.
TEST(FormatResult, WritesPythonStyleBytes) {
  Json result = Json::object({{"ok", true},
                              {"path", "文档/说明.txt"},
                              {"bytes", 12},
                              {"lines", Json::array({1, 2})},
                              {"meta", Json::object({{"a", nullptr}, {"b", 1.5}})}});
  EXPECT_EQ(ToolRuntime::format_result(result),
            R"({"ok": true, "path": "文档/说明.txt", "bytes": 12, "lines": [1, 2], "meta": {"a": null, "b": 1.5}})");
  // Here "ok" was added second, which shows that format_result moves it to the front by itself and
  // does not rely on execute.
  Json misordered = Json::object({{"error", "用户拒绝了 write 权限"}, {"ok", false}});
  EXPECT_EQ(ToolRuntime::format_result(misordered), R"({"ok": false, "error": "用户拒绝了 write 权限"})");
}

TEST(ToolRegistryTest, RefusesNamesWithoutSchemaAndDuplicates) {
  ToolRegistry registry;
  auto handler = [](const ToolRuntime&, const Json&) { return Json::object(); };
  EXPECT_THROW(registry.add("delete_everything", handler), std::invalid_argument);
  registry.add("list_files", handler);
  EXPECT_THROW(registry.add("list_files", handler), std::invalid_argument);
  // A refused add must leave nothing behind: the null handler throws, and find below still returns
  // null for read_file.
  EXPECT_THROW(registry.add("read_file", nullptr), std::invalid_argument);
  EXPECT_NE(registry.find("list_files"), nullptr);
  EXPECT_EQ(registry.find("read_file"), nullptr);
}

}  // namespace
}  // namespace kivo::tools
