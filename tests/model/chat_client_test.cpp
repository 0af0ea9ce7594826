// The chat-completions path against a scripted provider: what goes on the wire and how failures read.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "model/fake_provider.hpp"
#include "model/provider_chat_client.hpp"
#include "support/closed_port.hpp"

namespace kivo::model {
namespace {

using core::Json;
using test::FakeProvider;

// Every HTTPS request of this process trusts the test CA.
class TrustTestCa : public ::testing::Environment {
 public:
  void SetUp() override { test::trust_test_ca(); }
};
// Registering is a side effect of this initialiser, so it happens before main runs the tests.
// googletest owns the environment and deletes it; the pointer must not be deleted here.
const auto* const TRUST_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

// The `extra` member is no part of a usual message: it lets a test see that the reply comes back
// whole rather than rebuilt from known fields.
const Json ANSWER = {
    {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "好的"}, {"extra", 1}}}}})}};

Json sample_history() {
  return Json::array({{{"role", "system"}, {"content", "你是助手"}}, {{"role", "user"}, {"content", "你好 ✓"}}});
}

Json sample_tools() {
  return Json::array(
      {{{"type", "function"},
        {"function", {{"name", "read_file"}, {"description", "读"}, {"parameters", {{"type", "object"}}}}}}});
}

// googletest builds a new fixture for each test, so every test here has its own server, port,
// empty queue and request log.
class ChatClientTest : public ::testing::Test {
 protected:
  FakeProvider provider_;
  ProviderChatClient client(std::string protocol = "openai", std::string key = "sk-test") {
    return ProviderChatClient(provider_.url("/v1"), std::move(key), "gpt-x", parse_protocol(protocol));
  }
};

TEST_F(ChatClientTest, OpenAiRequestCarriesOnlyModelAndMessagesEscapedAndReturnsTheMessageAsReceived) {
  provider_.enqueue_json(ANSWER);
  const Json history = sample_history();
  const Json reply = client().chat(history, Json::array());

  EXPECT_EQ(reply, ANSWER["choices"][0]["message"]);
  const auto request = provider_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_FALSE(request.has_header("api-key"));
  EXPECT_FALSE(request.has_header("x-api-key"));
  // Every non-ASCII character travels as a \u escape; the body is pure ASCII.
  for (unsigned char c : request.body) ASSERT_LT(c, 0x80) << request.body;
  EXPECT_NE(request.body.find("\\u4f60\\u597d \\u2713"), std::string::npos) << request.body;
  const Json body = request.json();
  ASSERT_EQ(body.size(), 2u) << request.body;
  // Holds while the object keeps insertion order; sorted keys would put `messages` first.
  EXPECT_EQ(body.begin().key(), "model");
  EXPECT_EQ(body["model"], "gpt-x");
  EXPECT_EQ(body["messages"], history);
}

TEST_F(ChatClientTest, ToolsAreSentUnchangedWithAutomaticChoice) {
  provider_.enqueue_json(ANSWER);
  client().chat(sample_history(), sample_tools());
  const Json body = provider_.last_request().json();
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "tools", "tool_choice"}));
  EXPECT_EQ(body["tools"], sample_tools());
  EXPECT_EQ(body["tool_choice"], "auto");
}

TEST_F(ChatClientTest, AuthenticationHeaderFollowsTheProtocolAndIsLeftOutWithoutAKey) {
  struct Case {
    std::string protocol, key, authorization, api_key;
    bool has_authorization, has_api_key;
  };
  // The third row shows an unknown protocol name being treated like openai. The last two show that
  // an empty key sends neither header, whichever of the two protocols is chosen.
  const std::vector<Case> cases = {
      {"openai", "k1", "Bearer k1", "", true, false},
      {"azure", "k2", "", "k2", false, true},
      {"something-else", "k3", "Bearer k3", "", true, false},
      {"openai", "", "", "", false, false},
      {"azure", "", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + "/" + c.key);
    provider_.enqueue_json(ANSWER);
    client(c.protocol, c.key).chat(sample_history(), Json::array());
    const auto request = provider_.last_request();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.has_header("Authorization"), c.has_authorization);
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.has_header("api-key"), c.has_api_key);
    EXPECT_EQ(request.header("api-key"), c.api_key);
  }
}

TEST_F(ChatClientTest, TrailingSlashesGiveExactlyOneSlashBeforeThePath) {
  for (const std::string suffix : {"/v1", "/v1/", "/v1///"}) {
    SCOPED_TRACE(suffix);
    provider_.enqueue_json(ANSWER);
    ProviderChatClient(provider_.url(suffix), "k", "m").chat(sample_history(), Json::array());
    EXPECT_EQ(provider_.last_request().target, "/v1/chat/completions");
  }
}

// 202 messages go in and 160 come out: the first system message plus the newest 159 user messages,
// u41 to u199. The system message at the end of the history is not sent, since the last position
// holds u199.
TEST_F(ChatClientTest, HistoryIsWindowedBeforeSendingAndLeftUntouched) {
  Json history = Json::array({{{"role", "system"}, {"content", "s"}}});
  for (int i = 0; i < 200; ++i) history.push_back({{"role", "user"}, {"content", "u" + std::to_string(i)}});
  history.push_back({{"role", "system"}, {"content", "second"}});
  const Json before = history;
  provider_.enqueue_json(ANSWER);
  client().chat(history, Json::array());
  EXPECT_EQ(history, before);
  const Json sent = provider_.last_request().json()["messages"];
  ASSERT_EQ(sent.size(), 160u);
  EXPECT_EQ(sent[0]["content"], "s");
  EXPECT_EQ(sent[1]["content"], "u41");
  EXPECT_EQ(sent[159]["content"], "u199");
}

// The handshake succeeds because the environment above has made the test CA trusted. The fixture's
// own plain provider gets no request here.
TEST_F(ChatClientTest, HttpsWithTheTestCa) {
  FakeProvider secure(FakeProvider::Transport::Https);
  secure.enqueue_json(ANSWER);
  const Json reply =
      ProviderChatClient(secure.url("/v1"), "k", "m", Protocol::Azure).chat(sample_history(), Json::array());
  EXPECT_EQ(reply["content"], "好的");
  EXPECT_EQ(secure.last_request().header("api-key"), "k");
  EXPECT_EQ(secure.last_request().target, "/v1/chat/completions");
}

// Returns the text of the ModelError the call must raise. Other exception types are not caught and
// fail the test on their own. A call that returns normally is reported with ADD_FAILURE, as FAIL()
// needs a void function, and yields an empty string.
std::string model_error_of(ProviderChatClient client, const Json& history = sample_history()) {
  try {
    client.chat(history, Json::array());
  } catch (const core::ModelError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no ModelError";
  return "";
}

TEST_F(ChatClientTest, UnexpectedAnswersGiveTheFixedMessages) {
  const std::string shape = "模型返回格式不符合预期，请检查 API 地址和兼容协议。";
  // Text that does not parse gets the JSON message; text that parses but has no message object in
  // the first element of a `choices` array gets this one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "模型接口返回了无效的 JSON"},
      {"", "模型接口返回了无效的 JSON"},
      {"{}", shape},
      {R"({"choices": []})", shape},
      {R"({"choices": {"message": {}}})", shape},
      {R"({"choices": [{}]})", shape},
      {R"({"choices": [1]})", shape},
      {R"({"choices": [{"message": null}]})", shape},
      {R"([{"message": {}}])", shape},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    provider_.enqueue({.status = 200, .body = body});
    EXPECT_EQ(model_error_of(client()), message);
  }
}

TEST_F(ChatClientTest, HttpErrorsAreFriendlyAndNeverEchoTheBody) {
  // The body carries a key-like text; comparing the whole message for equality proves that none of
  // it leaks through.
  provider_.enqueue({.status = 400, .body = R"({"error": {"message": "bad key sk-test-SECRET in request"}})"});
  const std::string message = model_error_of(client());
  EXPECT_EQ(message, "调用模型失败（HTTP 400），请检查模型名称、API 地址和服务商配置。");
  provider_.enqueue({.status = 401, .body = "\xff\xfe not utf-8"});
  EXPECT_EQ(model_error_of(client()), "模型 API Key 无效或已失效，请到“模型中心”重新填写并测试连接。");
  provider_.enqueue({.status = 503, .body = ""});
  EXPECT_EQ(model_error_of(client()), "模型服务暂时不可用，请稍后重试。");
}

TEST(ChatClientConnectTest, RefusedConnectionNamesTheEndpointAndTheReason) {
  const kivo::testing::ClosedPort closed("127.0.0.2");
  const std::string base = "http://127.0.0.2:" + std::to_string(closed.port()) + "/v1/";
  const std::string message = model_error_of(ProviderChatClient(base, "k", "m"));
  const std::string prefix = "无法连接模型接口 " + base + "chat/completions：";
  // rfind with position 0 matches at the start or not at all, so this is a starts-with check.
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size()) << "the network layer's reason is missing";
}

// The plain server recognises the first byte of the TLS hello, answers with a plain 400 and
// closes, which the client cannot take for a handshake.
TEST(ChatClientConnectTest, TlsHandshakeFailureIsACouldNotConnect) {
  FakeProvider plain;  // speaks plain HTTP to a client that expects TLS
  const std::string base = "https://127.0.0.2:" + std::to_string(plain.port()) + "/v1";
  const std::string message = model_error_of(ProviderChatClient(base, "k", "m"));
  EXPECT_EQ(message.rfind("无法连接模型接口 " + base + "/chat/completions：", 0), 0u) << message;
}

TEST_F(ChatClientTest, TimeOutAfterSendingReachesTheCallerUnconverted) {
  // The answer is held for 3000 ms, longer than the limit of 1 given to the client below. Teardown
  // need not sit through the rest: the provider's destructor wakes the waiting server thread.
  provider_.enqueue({.status = 200, .body = "", .headers = {}, .delay = std::chrono::milliseconds(3000)});
  ProviderChatClient slow(provider_.url("/v1"), "k", "m", Protocol::OpenAI, 1);
  try {
    slow.chat(sample_history(), Json::array());
    FAIL() << "no failure";
  } catch (const core::HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), core::HttpFailure::Kind::Timeout);
  }
}

TEST_F(ChatClientTest, BrokenAnswersReachTheCallerUnconverted) {
  // The request is read and the connection closed without a byte of answer. The queue is then
  // empty, so a repeated request would draw a 500 instead of this failure.
  provider_.enqueue({.status = 200, .body = "", .headers = {}, .delay = {}, .drop = true});
  EXPECT_THROW(client().chat(sample_history(), Json::array()), core::HttpFailure);

  // The byte 0xff can never occur in UTF-8. Such an answer raises InvalidInput, unlike the plain
  // non-JSON text above, which becomes a ModelError.
  provider_.enqueue({.status = 200, .body = "{\"choices\": [{\"message\": {\"content\": \"\xff\"}}]}"});
  EXPECT_THROW(client().chat(sample_history(), Json::array()), core::InvalidInput);
}

}  // namespace
}  // namespace kivo::model
