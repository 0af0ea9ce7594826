// The messages interface: history and tools converted to its request, its answer converted back, and the
// wire form against a scripted provider.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "model/anthropic_adapter.hpp"
#include "model/fake_provider.hpp"
#include "model/provider_chat_client.hpp"
#include "support/closed_port.hpp"

namespace kivo::model {
namespace {

using core::Json;

// Content may be a text, a list of blocks or null; the histories below use all three.
Json msg(const std::string& role, const Json& content) { return {{"role", role}, {"content", content}}; }
// The name member belongs to the history form only; the expected result blocks carry just the id
// and the content.
Json tool_msg(const std::string& id, const std::string& content) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"name", "f"}, {"content", content}};
}
// Cases pass arguments as JSON text, while use_block takes the parsed value; converting between
// the two is part of what is tested.
Json call(const std::string& id, const std::string& name, const Json& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}
Json assistant_calls(const Json& content, const Json& calls) {
  return {{"role", "assistant"}, {"content", content}, {"tool_calls", calls}};
}
Json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
// Request form of a tool answer: the id that tool_msg puts in tool_call_id has to come back as
// tool_use_id, so the answer stays tied to its call.
Json result_block(const std::string& id, const std::string& content) {
  return {{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}};
}
// Serves as the expected request block for a call and also as provider output fed to
// convert_answer, since both have this shape.
Json use_block(const std::string& id, const std::string& name, const Json& input) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}
Json image_url(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

// One conversion: expected_messages is the whole message list, expected_system the text that moves
// to the request's own system member.
struct HistoryCase {
  const char* why;
  Json history;
  Json expected_messages;
  std::string expected_system;
};

TEST(AnthropicRequestTest, HistoryConversion) {
  // Tool answers become tool_result blocks in a user message, and neighbours share one, so c1 and
  // c2 end up as two blocks in a single message. Arguments that do not parse, such as "not json",
  // give an empty input object and no error. In "data:image/png;base64,iVBOR,w0" only the first
  // comma separates: the type is image/png and the data "iVBOR,w0". "data:image/png,plain" is
  // dropped, as it is not marked base64.
  const std::vector<HistoryCase> cases = {
      {"system texts leave the messages; plain texts stay texts",
       Json::array({msg("system", "规则"), msg("user", "你好"), msg("assistant", "在")}),
       Json::array({msg("user", "你好"), msg("assistant", "在")}), "规则"},
      {"no system message gives an empty system text", Json::array({msg("user", "hi")}),
       Json::array({msg("user", "hi")}), ""},
      {"two tool results merge into one user message, in order",
       Json::array({assistant_calls("", Json::array({call("c1", "a", "{}"), call("c2", "b", "{}")})),
                    tool_msg("c1", "{\"ok\": true}"), tool_msg("c2", "{\"ok\": false}")}),
       Json::array(
           {msg("assistant", Json::array({use_block("c1", "a", Json::object()), use_block("c2", "b", Json::object())})),
            msg("user", Json::array({result_block("c1", "{\"ok\": true}"), result_block("c2", "{\"ok\": false}")}))}),
       ""},
      {"empty content and one call give a lone tool-use block; bad arguments give an empty input",
       Json::array({assistant_calls(nullptr, Json::array({call("c1", "run", "not json")}))}),
       Json::array({msg("assistant", Json::array({use_block("c1", "run", Json::object())}))}), ""},
      {"content before the calls becomes a text block; arguments are parsed",
       Json::array({assistant_calls("我来读", Json::array({call("c1", "read_file", R"({"path": "说明.txt"})")}))}),
       Json::array({msg("assistant",
                        Json::array({text_block("我来读"), use_block("c1", "read_file", {{"path", "说明.txt"}})}))}),
       ""},
      {"an assistant with an empty call list is text", Json::array({assistant_calls("答", Json::array())}),
       Json::array({msg("assistant", "答")}), ""},
      {"audio is dropped, text kept",
       Json::array({msg(
           "user", Json::array({text_block("听"),
                                {{"type", "input_audio"}, {"input_audio", {{"data", "AAA"}, {"format", "wav"}}}}}))}),
       Json::array({msg("user", Json::array({text_block("听")}))}), ""},
      {"a data URL becomes an image block; an ordinary address is dropped",
       Json::array({msg("user", Json::array({image_url("data:image/png;base64,iVBOR,w0"),
                                             image_url("https://x.test/a.png"), image_url("data:image/png,plain")}))}),
       Json::array(
           {msg("user",
                Json::array({{{"type", "image"},
                              {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBOR,w0"}}}}}))}),
       ""},
      {"a user block list after tool results joins their message",
       Json::array({tool_msg("c1", "r"), msg("user", Json::array({text_block("然后")}))}),
       Json::array({msg("user", Json::array({result_block("c1", "r"), text_block("然后")}))}), ""},
      {"a user text after tool results is a message of its own",
       Json::array({tool_msg("c1", "r"), msg("user", "然后")}),
       Json::array({msg("user", Json::array({result_block("c1", "r")})), msg("user", "然后")}), ""},
      {"missing ids and contents become empty texts",
       Json::array({{{"role", "tool"}, {"content", "r"}}, {{"role", "user"}}, msg("assistant", nullptr)}),
       Json::array({msg("user", Json::array({result_block("", "r")})), msg("user", ""), msg("assistant", "")}), ""},
  };
  for (const auto& c : cases) {
    const Json body = anthropic::build_request("claude-x", c.history, Json::array());
    EXPECT_EQ(body["messages"], c.expected_messages) << c.why << "\n" << body.dump();
    EXPECT_EQ(body["system"], c.expected_system) << c.why;
  }
}

TEST(AnthropicRequestTest, RequestMembersAndTools) {
  const Json tools = Json::array({{{"type", "function"},
                                   {"function",
                                    {{"name", "read_file"},
                                     {"description", "读取"},
                                     {"parameters", {{"type", "object"}, {"required", {"path"}}}}}}},
                                  {{"type", "function"}, {"function", {{"name", "now"}}}}});
  const Json body = anthropic::build_request("claude-x", Json::array({msg("user", "hi")}), tools);
  // The expected order is not alphabetical, so this also needs Json to keep members in the order
  // they were added.
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "system", "messages", "max_tokens", "tools"}));
  EXPECT_EQ(body["model"], "claude-x");
  EXPECT_EQ(body["max_tokens"], 8192);
  // The parameters move to input_schema with their content unchanged. The second tool has only a
  // name: its description becomes "" and its schema a bare object, so both members are present for
  // it too.
  const Json expected = Json::array(
      {{{"name", "read_file"}, {"description", "读取"}, {"input_schema", {{"type", "object"}, {"required", {"path"}}}}},
       {{"name", "now"}, {"description", ""}, {"input_schema", {{"type", "object"}}}}});
  EXPECT_EQ(body["tools"], expected);
  // With no tools the member is left out, not sent as an empty list.
  EXPECT_FALSE(anthropic::build_request("m", Json::array(), Json::array()).contains("tools"));
}

TEST(AnthropicAnswerTest, AnswerConversion) {
  struct Case {
    const char* why;
    Json answer;
    Json expected;
  };
  // Texts are joined across the tool use that stands between them. Inputs go back to JSON text
  // with a blank after each colon and comma and Chinese characters unescaped, so a path and n = 2
  // give {"path": "说明.txt", "n": 2}. The tool_calls member appears only when there is a call, and
  // missing and null content both count as an empty text.
  const std::vector<Case> cases = {
      {"texts joined by LF, one call with its input as JSON text",
       {{"content", Json::array({text_block("第一"), use_block("t1", "read_file", {{"path", "说明.txt"}, {"n", 2}}),
                                 text_block("第二")})},
        {"stop_reason", "tool_use"}},
       {{"content", "第一\n第二"},
        {"tool_calls",
         Json::array({{{"id", "t1"},
                       {"type", "function"},
                       {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"说明.txt\", \"n\": 2}"}}}}})}}},
      {"only a tool use gives an empty text; a missing input is an empty object",
       {{"content", Json::array({{{"type", "tool_use"}, {"id", "t2"}, {"name", "now"}}})}},
       {{"content", ""},
        {"tool_calls",
         Json::array({{{"id", "t2"}, {"type", "function"}, {"function", {{"name", "now"}, {"arguments", "{}"}}}}})}}},
      {"no content at all", Json::object(), {{"content", ""}}},
      {"null content", {{"content", nullptr}}, {{"content", ""}}},
      {"other blocks are ignored",
       {{"content", Json::array({{{"type", "thinking"}, {"thinking", "..."}}, text_block("答")})}},
       {{"content", "答"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::convert_answer(c.answer), c.expected) << c.why;
  // An answer that is not an object, or whose content is a plain text and not a list, is an error;
  // null content is not, as the table shows.
  EXPECT_THROW(anthropic::convert_answer(Json::array()), core::ModelError);
  EXPECT_THROW(anthropic::convert_answer({{"content", "text"}}), core::ModelError);
}

TEST(AnthropicAppendTest, OnlyBlockListsOfTheSameRoleMerge) {
  // Only "a" and "b" merge, having the same role and both being block lists. "c" is a text and
  // starts a new message, "d" does too because texts do not merge, and "e" has another role: five
  // calls give four messages. The history case with a user text after tool results shows the same
  // rule.
  Json list = Json::array();
  anthropic::append_message(list, "user", Json::array({text_block("a")}));
  anthropic::append_message(list, "user", Json::array({text_block("b")}));
  anthropic::append_message(list, "user", "c");
  anthropic::append_message(list, "user", "d");
  anthropic::append_message(list, "assistant", Json::array({text_block("e")}));
  EXPECT_EQ(list, Json::array({msg("user", Json::array({text_block("a"), text_block("b")})), msg("user", "c"),
                               msg("user", "d"), msg("assistant", Json::array({text_block("e")}))}));
}

// GoogleTest builds a new fixture for each test, so queued answers and recorded requests do not
// carry over.
class AnthropicWireTest : public ::testing::Test {
 protected:
  test::FakeProvider provider_;
};

TEST_F(AnthropicWireTest, PostsRawUtf8ToMessagesWithItsHeaders) {
  provider_.enqueue_json({{"content", Json::array({text_block("好")})}});
  // The slash that ends the base address must not turn into a double slash in the target, which is
  // checked below.
  ProviderChatClient client(provider_.url("/v1/"), "sk-ant", "claude-x", Protocol::Anthropic);
  const Json history = Json::array({msg("system", "一"), msg("system", "二"), msg("user", "你好")});
  EXPECT_EQ(client.chat(history, Json::array()), Json({{"content", "好"}}));

  const auto request = provider_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  // This interface takes the key in x-api-key, so the Authorization header must be absent.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_NE(request.body.find("你好"), std::string::npos) << "non-ASCII must travel raw";
  const Json body = request.json();
  EXPECT_EQ(body["system"], "一") << "the window keeps only the first system message";
  EXPECT_EQ(body["messages"], Json::array({msg("user", "你好")}));
}

TEST_F(AnthropicWireTest, KeyHeaderIsSentEvenWhenEmpty) {
  provider_.enqueue_json({{"content", Json::array()}});
  ProviderChatClient(provider_.url("/v1"), "", "m", Protocol::Anthropic)
      .chat(Json::array({msg("user", "x")}), Json::array());
  const auto request = provider_.last_request();
  // Presence and value are checked apart: an empty key has to go out as an empty header, not be
  // left out.
  EXPECT_TRUE(request.has_header("x-api-key"));
  EXPECT_EQ(request.header("x-api-key"), "");
}

TEST_F(AnthropicWireTest, Failures) {
  ProviderChatClient client(provider_.url("/v1"), "k", "m", Protocol::Anthropic);
  const Json history = Json::array({msg("user", "x")});
  // The provider's own text, "rate", does not reach the user: the error carries a fixed message
  // for this status.
  provider_.enqueue({.status = 429, .body = R"({"error": {"message": "rate"}})"});
  try {
    client.chat(history, Json::array());
    FAIL();
  } catch (const core::ModelError& error) {
    EXPECT_STREQ(error.what(), "模型服务请求过于频繁或额度不足，请检查余额并稍后重试。");
  }
  // A success status with a body that is not JSON raises InvalidInput, not the ModelError of the
  // other two failures.
  provider_.enqueue({.status = 200, .body = "not json"});
  EXPECT_THROW(client.chat(history, Json::array()), core::InvalidInput);

  const kivo::testing::ClosedPort closed_port("127.0.0.2");
  ProviderChatClient closed("http://127.0.0.2:" + std::to_string(closed_port.port()) + "/v1", "k", "m",
                            Protocol::Anthropic);
  try {
    closed.chat(history, Json::array());
    FAIL();
  } catch (const core::ModelError& error) {
    const std::string message = error.what();
    // Only the start is compared, so the wording of the cause is left open; the size check
    // requires that some cause follows. With position 0, rfind matches the prefix at the very
    // start or not at all.
    const std::string prefix = "无法连接 Anthropic 接口：";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());
  }
}

}  // namespace
}  // namespace kivo::model
