/*
 * Drives KivoAgent::run with replies from a ScriptedClient and two small tools, and checks what a
 * run leaves behind. A run puts the user's message into the history, asks the model, runs the
 * tools it calls and asks again, until a reply without calls gives the answer or a failure ends
 * the run. The fixture holds the history, the events, the record of tool runs and the cancel
 * signal, and the tests compare these after the run. History indexes count the system message as 0
 * and the first user message as 1.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/kivo_agent.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/sync.hpp"
#include "scripted_client.hpp"
#include "tools/tool_schemas.hpp"

namespace kivo::agent {
namespace {

using core::Json;
using testing::reply_with_calls;
using testing::ScriptedClient;
using testing::tool_call;

// The agents in the tests are locals that use these members by reference, so they end before the
// fixture does. The tools and callbacks hold `this` for the same span.
class AgentRunTest : public ::testing::Test {
 protected:
  // list_files notes its call before it runs during_tool_, so a test that cancels from that hook
  // still finds the call in tool_runs_. Its result has no "ok" member; the tests expect one to be
  // put in front of it.
  AgentRunTest() {
    registry_.add("list_files", [this](const tools::ToolRuntime&, const Json& arguments) {
      tool_runs_.push_back("list_files " + arguments.dump());
      if (during_tool_) during_tool_();
      return Json::object({{"entries", Json::array({"a.txt"})}, {"truncated", false}});
    });
    // Throws instead of returning a result, for the test that such an error leaves run() and does
    // not become a tool message.
    registry_.add("list_windows", [](const tools::ToolRuntime&, const Json&) -> Json {
      throw core::ComputerError("首个正式版的电脑操作只支持 Windows");
    });
  }

  // The cancel check looks at cancel_ when it is asked, not when the options are made, so a test
  // can set the signal in the middle of a run.
  AgentOptions options(long long max_steps = 30) {
    AgentOptions result;
    result.max_steps = max_steps;
    result.is_cancelled = cancelled_when(cancel_);
    result.on_tool_event = [this](std::string_view phase, const std::string& name, const Json& arguments,
                                  const Json* result) {
      // `result` is null for the started event, so that line ends after the arguments. dump()
      // writes no spaces, unlike the text in the tool messages: {"path":"."} here, {"ok": true,
      // ...} there.
      events_.push_back(std::string(phase) + " " + name + " " + arguments.dump() +
                        (result == nullptr ? "" : " " + result->dump()));
    };
    return result;
  }

  // Gives the text of a RunError, so a test can compare it with the expected message. Another kind
  // of exception goes on and fails the test, and a run that succeeds gives a text that matches no
  // expected message.
  std::string run_expecting_failure(KivoAgent& agent, const Json& message) {
    try {
      agent.run(message);
    } catch (const core::RunError& error) {
      return error.what();
    }
    return "(no failure)";
  }

  tools::ToolRegistry registry_;
  // The agent finds the tools through this pointer to registry_. No approval callback is set, and
  // list_files runs without one.
  tools::ToolRuntime runtime_{.workspace = "/work/项目",
                              .write_policy = tools::Policy::Ask,
                              .shell_policy = tools::Policy::Ask,
                              .approval_callback = nullptr,
                              .tools = &registry_};
  ScriptedClient client_;
  core::Event cancel_;
  Json history_ = Json::array();
  std::vector<std::string> events_;
  std::vector<std::string> tool_runs_;
  std::function<void()> during_tool_;
};

TEST_F(AgentRunTest, EmptyReplyEndsWithEmptyAnswer) {
  // The reply has neither content nor tool calls: the caller gets "", while the history keeps a
  // null content.
  client_.answer(Json::object());
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(agent.run("你好"), "");
  ASSERT_EQ(history_.size(), 3u);
  EXPECT_EQ(history_[1], Json::object({{"role", "user"}, {"content", "你好"}}));
  EXPECT_EQ(core::dumps(history_[2]), R"({"role": "assistant", "content": null})");
  // The model saw the system and user messages and the whole schema table.
  ASSERT_EQ(client_.seen_messages.size(), 1u);
  EXPECT_EQ(client_.seen_messages[0].size(), 2u);
  EXPECT_EQ(client_.seen_tools[0], tools::TOOL_SCHEMAS());
}

// Two model calls make five messages: system, user, assistant with the call, tool result, final
// assistant.
TEST_F(AgentRunTest, ToolRoundThenAnswer) {
  Json calls = Json::array({tool_call("call_1", "list_files", R"({"path": "."})")});
  client_.answer(reply_with_calls(calls, "我先看看文件。"));
  client_.answer(Json::object({{"content", "有一个文件。"}, {"tool_calls", Json::array()}}));
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(agent.run("列出文件"), "有一个文件。");

  ASSERT_EQ(history_.size(), 5u);
  EXPECT_EQ(history_[2], Json::object({{"role", "assistant"}, {"content", "我先看看文件。"}, {"tool_calls", calls}}));
  // The tool's result is JSON text inside a JSON string, hence the escaped quotes. Comparing the
  // whole text also fixes the order of the members, with "ok" first.
  EXPECT_EQ(core::dumps(history_[3]),
            R"({"role": "tool", "tool_call_id": "call_1", "name": "list_files", )"
            R"("content": "{\"ok\": true, \"entries\": [\"a.txt\"], \"truncated\": false}"})");
  // An empty tool call list adds no member.
  EXPECT_EQ(history_[4], Json::object({{"role", "assistant"}, {"content", "有一个文件。"}}));
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"(started list_files {"path":"."})",
                         R"(finished list_files {"path":"."} {"ok":true,"entries":["a.txt"],"truncated":false})"}));
  // The second model call saw the tool result.
  EXPECT_EQ(client_.seen_messages[1].size(), 4u);
}

// A step is one model call together with its tools. With a limit of 1 the tool still runs and its
// result is stored as the fourth message, but no step is left to show it to the model, so the run
// fails.
TEST_F(AgentRunTest, StepLimitOneRunsTheToolThenFails) {
  client_.answer(reply_with_calls(Json::array({tool_call("c1", "list_files", "{}")})));
  KivoAgent agent(client_, runtime_, history_, options(1));
  EXPECT_EQ(run_expecting_failure(agent, "做点事"), "本轮已达到最多 1 个执行步骤");
  EXPECT_EQ(client_.seen_messages.size(), 1u);
  EXPECT_EQ(tool_runs_.size(), 1u);
  ASSERT_EQ(history_.size(), 4u);
  EXPECT_EQ(history_[3]["role"], "tool");
}

// The three arguments are a JSON array, text that is not JSON, and a JSON string. None reaches the
// tool or the event callback, yet each call id gets its tool message and the run goes on to the
// next model call: system, user, assistant, three tool messages and the answer make seven.
TEST_F(AgentRunTest, BadArgumentsGetAToolMessageWithoutEvents) {
  client_.answer(
      reply_with_calls(Json::array({tool_call("c1", "list_files", "[1, 2]"), tool_call("c2", "list_files", "{not json"),
                                    tool_call("c3", "list_files", "\"text\"")})));
  client_.answer(Json::object({{"content", "好的"}}));
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(agent.run("x"), "好的");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(tool_runs_.empty());
  ASSERT_EQ(history_.size(), 7u);
  EXPECT_EQ(history_[3]["content"], R"({"ok": false, "error": "工具参数无效：参数必须是一个对象"})");
  // The part after the colon comes from the parser, so only the prefix is compared, and the size
  // check asks that something follows it.
  Json parse_failure = core::parse_json(history_[4]["content"].get<std::string>());
  EXPECT_EQ(parse_failure["ok"], false);
  EXPECT_TRUE(parse_failure["error"].get<std::string>().starts_with("工具参数无效："));
  EXPECT_GT(parse_failure["error"].get<std::string>().size(), std::string("工具参数无效：").size());
  EXPECT_EQ(history_[5]["content"], R"({"ok": false, "error": "工具参数无效：参数必须是一个对象"})");
}

TEST_F(AgentRunTest, MissingPiecesOfACallHaveDefaults) {
  // No id, no arguments: an empty id and no arguments; no function at all: an empty name.
  client_.answer(reply_with_calls(Json::array(
      {Json::object({{"function", Json::object({{"name", "list_files"}})}}), Json::object({{"id", "c2"}})})));
  client_.answer(Json::object({{"content", "完成"}}));
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(agent.run("x"), "完成");
  EXPECT_EQ(history_[3], Json::object({{"role", "tool"},
                                       {"tool_call_id", ""},
                                       {"name", "list_files"},
                                       {"content", R"({"ok": true, "entries": ["a.txt"], "truncated": false})"}}));
  EXPECT_EQ(history_[4]["tool_call_id"], "c2");
  EXPECT_EQ(history_[4]["name"], "");
  // The empty name is looked up like any other, so the error ends right after its colon. An
  // unknown tool is told to the model and does not end the run.
  EXPECT_EQ(history_[4]["content"], R"({"ok": false, "error": "未知工具："})");
}

// The user's message is stored before the first cancel check, so it stays in the history of a run
// that never asked the model.
TEST_F(AgentRunTest, CancelledBeforeTheModelCall) {
  cancel_.set();
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(run_expecting_failure(agent, "x"), "任务已由用户主动暂停");
  EXPECT_TRUE(client_.seen_messages.empty());
  ASSERT_EQ(history_.size(), 2u);
  EXPECT_EQ(history_[1]["role"], "user");
}

// The signal is set while the client is still answering, so the check after the reply must catch
// it. The reply is not stored, since its tool call would stay in the history without a result.
TEST_F(AgentRunTest, CancelledWhileTheModelAnswersDropsTheReply) {
  client_.step([this] {
    cancel_.set();
    return reply_with_calls(Json::array({tool_call("c1", "list_files", "{}")}));
  });
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(run_expecting_failure(agent, "x"), "任务已由用户主动暂停");
  EXPECT_EQ(history_.size(), 2u);
  EXPECT_TRUE(tool_runs_.empty());
}

// The step asks the client's abort check as a transfer would: false before the signal, true after
// it. The aborted request must then reach the caller as the same RunError as any other stop, not
// as an HttpFailure.
TEST_F(AgentRunTest, AModelRequestEndedByTheStopFailsTheRunAsStopped) {
  client_.step([this]() -> Json {
    EXPECT_FALSE(client_.abort());
    cancel_.set();
    EXPECT_TRUE(client_.abort());  // the request under way is told to end
    throw core::HttpFailure(core::HttpFailure::Kind::Aborted, "transfer stopped by the requester");
  });
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(run_expecting_failure(agent, "x"), "任务已由用户主动暂停");
  EXPECT_EQ(history_.size(), 2u);
}

TEST_F(AgentRunTest, CancelledBetweenTwoToolCalls) {
  client_.answer(reply_with_calls(Json::array(
      {tool_call("c1", "list_files", R"({"path": "a"})"), tool_call("c2", "list_files", R"({"path": "b"})")})));
  // Both calls come in one reply, and the first one sets the signal while it runs. Its result is
  // still stored, then the check before the second call ends the run, so c2 has neither a run nor
  // a tool message.
  during_tool_ = [this] { cancel_.set(); };
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_EQ(run_expecting_failure(agent, "x"), "任务已由用户主动暂停");
  EXPECT_EQ(tool_runs_, (std::vector<std::string>{R"(list_files {"path":"a"})"}));
  ASSERT_EQ(history_.size(), 4u);
  EXPECT_EQ(history_[3]["tool_call_id"], "c1");
}

// Three errors from three places must leave run() with their own types: the client, a tool, and
// the event callback.
TEST_F(AgentRunTest, FailuresOfClientCallbackAndRuntimeReachTheCaller) {
  client_.step([]() -> Json { throw core::ModelError("模型服务暂时不可用"); });
  KivoAgent agent(client_, runtime_, history_, options());
  EXPECT_THROW(agent.run("x"), core::ModelError);

  client_.answer(reply_with_calls(Json::array({tool_call("c1", "list_windows", "{}")})));
  EXPECT_THROW(agent.run("y"), core::ComputerError);
  // The failed call got its started event but no tool message.
  EXPECT_EQ(events_.back(), "started list_windows {}");
  // The assistant message is stored before its tools run, so it is the last one when a tool
  // throws.
  EXPECT_EQ(history_.back()["role"], "assistant");

  AgentOptions failing = options();
  // Throws at the first event, the started one, which comes before the tool; that is why
  // tool_runs_ stays empty.
  failing.on_tool_event = [](std::string_view, const std::string&, const Json&, const Json*) {
    throw core::IoError("连接已断开");
  };
  KivoAgent broken(client_, runtime_, history_, std::move(failing));
  client_.answer(reply_with_calls(Json::array({tool_call("c1", "list_files", "{}")})));
  EXPECT_THROW(broken.run("z"), core::IoError);
  EXPECT_TRUE(tool_runs_.empty());
}

// Two runs on one agent go on in the same history: the system message and twice a user message and
// an answer make five, with the second user message at index 3. That message is an array of
// content parts and is stored as given.
TEST_F(AgentRunTest, HistoryIsTheCallersAndResetKeepsTheSystemMessage) {
  client_.answer(Json::object({{"content", "一"}}));
  client_.answer(Json::object({{"content", "二"}}));
  AgentOptions offered = options();
  // A schema list given in the options takes the place of the whole table, so the model is offered
  // one tool.
  offered.tool_schemas = Json::array({*tools::find_tool_schema("list_files")});
  KivoAgent agent(client_, runtime_, history_, std::move(offered));
  EXPECT_EQ(&agent.history(), &history_);
  agent.run("第一句");
  agent.run(Json::array({Json::object({{"type", "text"}, {"text", "第二句"}})}));
  ASSERT_EQ(history_.size(), 5u);
  EXPECT_EQ(history_[3]["content"][0]["text"], "第二句");
  EXPECT_EQ(client_.seen_tools[1].size(), 1u);
  // Clears the caller's own array, not a copy, down to the system message.
  agent.reset();
  ASSERT_EQ(history_.size(), 1u);
  EXPECT_EQ(history_[0]["role"], "system");
}

// The limit is checked before the model is asked, so 0 fails at once. The script is empty, and a
// call would throw.
TEST_F(AgentRunTest, NoStepsMeansNoModelCall) {
  KivoAgent agent(client_, runtime_, history_, options(0));
  EXPECT_EQ(run_expecting_failure(agent, "x"), "本轮已达到最多 0 个执行步骤");
  EXPECT_TRUE(client_.seen_messages.empty());
}

// Without a history argument the agent keeps its own, reached through history(): system, user,
// answer.
TEST_F(AgentRunTest, OwnHistoryWhenNoneIsGiven) {
  client_.answer(Json::object({{"content", "好"}}));
  KivoAgent agent(client_, runtime_, options());
  EXPECT_EQ(agent.run("x"), "好");
  EXPECT_EQ(agent.history().size(), 3u);
}

}  // namespace
}  // namespace kivo::agent
