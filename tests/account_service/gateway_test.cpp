// The organisation's model gateway against a scripted provider on 127.0.0.2: the program's wire rules,
// tool calls both ways, failures without the provider's body, usage, and the key kept to the service.
#include <fstream>
#include <sstream>
#include <thread>

#include "../model/fake_provider.hpp"
#include "account_service/key_seal.hpp"
#include "org_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/file_modes.hpp"

namespace kivo::account_service::testing {
namespace {

using core::Json;

// Runs chat turns from organisation members through the service to a scripted provider, and checks
// both the member's answer and the request the provider recorded. SetUp starts the service and
// signs up an administrator and two members; save_model stores the model as the administrator, and
// chat posts a turn as whoever is given. Provider answers are queued before the turn that takes
// them, so queue order is part of a case. This string is searched for in answers and stored bytes,
// so it has to stay distinctive. The last case uses KeySeal alone, on temporary files.
constexpr const char* KEY = "sk-org-model-key-5f3a9c1e77d2";

// The user text starts with U+5217, which the round-trip case looks for in its escaped form; a new
// text here needs a new escape there.
Json history() {
  return Json::array({{{"role", "system"}, {"content", "你是 Kivo。"}}, {{"role", "user"}, {"content", "列出文件"}}});
}

Json tool_schemas() {
  return Json::array({{{"type", "function"},
                       {"function",
                        {{"name", "list_files"},
                         {"description", "列出工作区文件"},
                         {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}});
}

// A whole provider answer around `message`. The default counts give 11 + 7 = 18 tokens;
// finish_reason stays "stop" even when the message carries tool calls.
Json completion(const Json& message, int prompt = 11, int completion_tokens = 7) {
  return {{"id", "c1"},
          {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion_tokens}}}};
}

class GatewayTest : public OrgTest {
 protected:
  // Replaces the base SetUp, so the service has to be started here, before make_org and person use
  // its store and routes. A skip returns at once and the test body is not run.
  void SetUp() override {
    if (postgresql_missing()) GTEST_SKIP() << "PostgreSQL is not installed";
    // Read into a local so that the options callback captures a plain number. SetUp runs after
    // construction, so a derived fixture's override is the one called.
    const int timeout = model_timeout_seconds();
    start_service([timeout](ServiceOptions& options) { options.model_timeout_seconds = timeout; });
    org_ = make_org("星河科技");
    admin_ = person("admin1", &org_, ROLE_ADMIN);
    ann_ = person("ann01", &org_);
    ben_ = person("ben01", &org_);
  }

  // Short, so that the time-out cases end quickly.
  virtual int model_timeout_seconds() const { return 1; }

  // The name is fixed, so a second call in one case points the same model at another address. A
  // failed assertion leaves only this helper, not the test that called it.
  void save_model(const std::string& base_url, const std::string& protocol = "openai") {
    Answer saved =
        send("POST", "/api/team/models",
             {{"name", "org-gpt"}, {"protocol", protocol}, {"base_url", base_url}, {"api_key", KEY}}, admin_);
    ASSERT_EQ(saved.status, 201) << saved.body.dump();
  }

  Answer chat(const Person& who, const Json& messages = history(), const Json& tools = tool_schemas()) {
    return send("POST", "/api/team/models/chat", {{"messages", messages}, {"tools", tools}}, who);
  }

  test::FakeProvider provider_;
  OrgRecord org_;
  Person admin_, ann_, ben_;
};

TEST_F(GatewayTest, ToolCallsMakeTheRoundTripOverChatCompletions) {
  // The trailing slash is deliberate input: the path checked below must have one slash before
  // "chat", not two.
  save_model(provider_.url("/v1/"));
  // The arguments are a JSON text inside a string, as Chat Completions has them, and must come
  // back as that same string rather than as a parsed object.
  const Json call = {{"id", "call_1"},
                     {"type", "function"},
                     {"function", {{"name", "list_files"}, {"arguments", "{\"path\": \".\"}"}}}};
  provider_.enqueue_json(
      completion({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}));

  Answer first = chat(ann_);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_TRUE(first.body["message"]["content"].is_null());
  EXPECT_EQ(first.body["message"]["tool_calls"], Json::array({call}));
  EXPECT_EQ(first.body["model"], "org-gpt");

  test::RecordedRequest sent = provider_.last_request();
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + KEY);
  Json body = sent.json();
  EXPECT_EQ(body["model"], "org-gpt");
  EXPECT_EQ(body["messages"], history());
  EXPECT_EQ(body["tools"], tool_schemas());
  EXPECT_EQ(body["tool_choice"], "auto");
  // Looks for the key itself, so even a "stream" set to false would fail.
  EXPECT_FALSE(body.contains("stream"));
  // Non-ASCII goes out escaped, as the program's own client sends it.
  EXPECT_NE(sent.body.find("\\u5217"), std::string::npos);

  // The second turn repeats the assistant's call and answers it with a tool message whose
  // tool_call_id is the call's id. The provider must receive all four messages unchanged, the null
  // content included.
  Json next = history();
  next.push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}});
  next.push_back({{"role", "tool"}, {"tool_call_id", "call_1"}, {"name", "list_files"}, {"content", "{\"ok\": true}"}});
  provider_.enqueue_json(completion({{"role", "assistant"}, {"content", "有 3 个文件。"}}));
  Answer second = chat(ann_, next);
  ASSERT_EQ(second.status, 200) << second.body.dump();
  EXPECT_EQ(second.body["message"]["content"], "有 3 个文件。");
  EXPECT_EQ(provider_.last_request().json()["messages"], next);
}

// Turns that take longer than the other cases' one-second model time-out.
class GatewayLongTurnTest : public GatewayTest {
 protected:
  // SetUp hands this to the service in place of the one second.
  int model_timeout_seconds() const override { return 60; }
};

// Kivo accepts up to 12 MiB of attachments in one message and sends the whole history, attachments as
// data URLs; a history holding two such messages is taken, and the model gets the request window of it
// (the newest turn, as the program's own client would send).
// Forwarding 32 MiB is JSON work at every hop: about 2 s here, 6 s under Wine on two idle cores, and more
// with other test programs beside it; this is about the size, not the speed.
TEST_F(GatewayLongTurnTest, ATurnCarryingTheLargestAttachmentsKivoSendsIsForwarded) {
  // Longer than the 60 s model time-out set above, so that the limit on the test's own call is not
  // the first to run out.
  call_timeout_ = std::chrono::seconds(90);
  save_model(provider_.url("/v1"));
  // Base64 makes 4 characters of 3 bytes: 12582912 / 3 * 4 = 16777216, so each 12 MiB image is 16
  // MiB of text and the two together are 32 MiB.
  const std::string image = "data:image/png;base64," + std::string(size_t{12582912} / 3 * 4, 'A');
  Json messages = history();
  // Only the first image gets an assistant reply, so the history ends on a user turn. With the two
  // messages of history() that makes five in all.
  for (int turn = 0; turn < 2; ++turn) {
    messages.push_back({{"role", "user"},
                        {"content", Json::array({{{"type", "text"}, {"text", "看图"}},
                                                 {{"type", "image_url"}, {"image_url", {{"url", image}}}}})}});
    if (turn == 0) messages.push_back({{"role", "assistant"}, {"content", "一张图。"}});
  }
  provider_.enqueue_json(completion({{"role", "assistant"}, {"content", "两张图。"}}));
  Answer answer = chat(ann_, messages);
  // Cut to 300 characters because a failing answer could be very long.
  ASSERT_EQ(answer.status, 200) << answer.body.dump().substr(0, 300);
  EXPECT_EQ(answer.body["message"]["content"], "两张图。");
  Json sent = provider_.last_request().json()["messages"];
  // Of the five messages two go out, the system prompt and the last user turn; the earlier
  // question, the first image and its reply are left behind.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], history()[0]);
  EXPECT_EQ(sent[1], messages.back());
}

// A request can outlast the stop's grace; the host must not go while it still uses the service.
TEST_F(GatewayLongTurnTest, AServiceEndingDuringATurnWaitsForItToBeAnsweredAndCounted) {
  save_model(provider_.url("/v1"));
  test::ScriptedResponse slow = test::ScriptedResponse::json(completion({{"role", "assistant"}, {"content", "慢"}}));
  slow.delay = std::chrono::milliseconds(2500);  // beyond the 2 s the host itself waits at its end
  provider_.enqueue(slow);
  // chat blocks until it is answered, so the turn needs its own thread while this one ends the
  // service.
  std::thread turn([&] { EXPECT_EQ(chat(ann_).status, 200); });
  // Waits up to 500 * 10 ms = 5 s for the provider to see the request. Ending the service sooner
  // could catch the turn before it had begun, and the case would prove nothing.
  for (int i = 0; i < 500 && provider_.request_count() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(provider_.request_count(), 1u);
  // With no grace at all, the 2.5 s turn can finish only if the ending service itself waits for
  // it.
  end_service(std::chrono::milliseconds(0));
  turn.join();

  // The count is read through a newly started service, so it must come from what the first one
  // stored before it went.
  start_service({});
  Answer usage = get("/api/team/models/usage", admin_);
  ASSERT_EQ(usage.status, 200) << usage.body.dump();
  EXPECT_EQ(usage.body["totals"]["requests"], 1);
}

TEST_F(GatewayTest, TheMessagesProtocolGoesThroughTheAdapter) {
  save_model(provider_.url(""), "anthropic");
  // The provider answers in the Messages shape: content blocks, tool input as an object, and
  // input_tokens. The checks below expect it turned into the Chat Completions shape: text as
  // content, tool_use as a tool call, 20 input tokens as prompt_tokens.
  provider_.enqueue_json(
      {{"content",
        Json::array({{{"type", "text"}, {"text", "我来看看"}},
                     {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "list_files"}, {"input", {{"path", "."}}}}})},
       {"usage", {{"input_tokens", 20}, {"output_tokens", 5}}}});
  Answer answer = chat(ann_);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["message"]["content"], "我来看看");
  EXPECT_EQ(answer.body["message"]["tool_calls"][0]["id"], "toolu_1");
  EXPECT_EQ(answer.body["message"]["tool_calls"][0]["function"]["name"], "list_files");
  EXPECT_EQ(answer.body["usage"]["prompt_tokens"], 20);
  test::RecordedRequest sent = provider_.last_request();
  // The request is converted too: the path is added to a bare base address, the key travels in its
  // own header, the system message moves to the top level, and a tool's name is no longer inside
  // "function".
  EXPECT_EQ(sent.path, "/messages");
  EXPECT_EQ(sent.header("x-api-key"), KEY);
  EXPECT_EQ(sent.json()["system"], "你是 Kivo。");
  EXPECT_EQ(sent.json()["tools"][0]["name"], "list_files");
}

TEST_F(GatewayTest, ProviderFailuresComeBackAsShortServiceErrorsWithoutTheProvidersBody) {
  // Marker and key together go into the provider bodies, so an answer that passes on either part
  // of one is caught.
  const std::string leak = "provider-internal-trace " + std::string(KEY);
  struct Case {
    const char* name;
    test::ScriptedResponse response;
    int status;
    std::string detail;
  };
  // Three times the one-second model time-out, and as long as the bound checked in the loop, so
  // waiting for the late answer would fail twice.
  test::ScriptedResponse slow = test::ScriptedResponse::json(completion({{"content", "late"}}));
  slow.delay = std::chrono::milliseconds(3000);
  test::ScriptedResponse dropped;
  dropped.drop = true;
  test::ScriptedResponse not_json;
  not_json.body = "<html>" + leak + "</html>";
  // A provider's own 401 reaches the member as a 502, since it is the organisation's key that was
  // refused and not the member's token. Well-formed JSON without a message counts as a bad format,
  // just like HTML.
  const std::vector<Case> cases = {
      {"provider 500", test::ScriptedResponse::json({{"error", {{"message", leak}}}}, 500), 502,
       "企业模型服务暂时不可用（HTTP 500），请稍后再试"},
      {"provider 401", test::ScriptedResponse::json({{"error", {{"message", leak}}}}, 401), 502,
       "企业模型的 API Key 无效或无权访问该模型，请联系企业管理员"},
      {"time-out", slow, 504, "企业模型响应超时，请稍后再试"},
      {"connection dropped", dropped, 502, "企业模型服务连接中断，请稍后再试"},
      {"not an answer", not_json, 502, "企业模型返回格式不正确"},
      {"no message", test::ScriptedResponse::json({{"choices", Json::array()}, {"note", leak}}), 502,
       "企业模型返回格式不正确"},
  };
  save_model(provider_.url("/v1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.enqueue(c.response);
    auto started = std::chrono::steady_clock::now();
    Answer answer = chat(ann_);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body["detail"], c.detail);
    EXPECT_EQ(answer.body.dump().find("provider-internal-trace"), std::string::npos);
    EXPECT_EQ(answer.body.dump().find(KEY), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    provider_.release();
  }

  // Kept in a variable so that it lives through the call below.
  kivo::testing::ClosedPort closed("127.0.0.2");
  save_model("http://127.0.0.2:" + std::to_string(closed.port()) + "/v1");
  Answer unreachable = chat(ann_);
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.body["detail"], "无法连接企业模型服务，请联系企业管理员检查模型地址");
  // The address must stay out of the text because ordinary members are not shown base_url, as the
  // sealed-key case checks.
  EXPECT_EQ(unreachable.body.dump().find("127.0.0.2"), std::string::npos);
}

TEST_F(GatewayTest, UsageIsCountedPerModelAndMember) {
  Answer none = chat(ann_);
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body["detail"], "企业管理员尚未配置企业模型");
  save_model(provider_.url("/v1"));
  // Taken in this order: two answers for ann, the 503 for her third turn, and the last answer for
  // ben. Changing the order of the turns below changes whose tokens are counted.
  provider_.enqueue_json(completion({{"content", "一"}}, 11, 7));
  provider_.enqueue_json(completion({{"content", "二"}}, 13, 2));
  provider_.enqueue_json({{"error", "busy"}}, 503);
  provider_.enqueue_json(completion({{"content", "三"}}, 5, 1));
  EXPECT_EQ(chat(ann_).status, 200);
  EXPECT_EQ(chat(ann_).status, 200);
  EXPECT_EQ(chat(ann_).status, 502);
  EXPECT_EQ(chat(ben_).status, 200);
  EXPECT_EQ(send("POST", "/api/team/models/chat", {{"messages", Json::array()}}, ann_).status, 422);
  EXPECT_EQ(send("POST", "/api/team/models/chat", {{"messages", history()}, {"tools", "all"}}, ann_).status, 422);
  // Four turns reached the provider; the two malformed bodies were refused with 422 before any
  // call went out.
  EXPECT_EQ(provider_.request_count(), 4u);

  Answer all = get("/api/team/models/usage", admin_);
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body["scope"], "organization");
  std::map<std::string, Json> by_user;
  for (const auto& item : all.body["items"]) by_user[item["username"]] = item;
  ASSERT_EQ(by_user.size(), 2u);
  EXPECT_EQ(by_user["ann01"]["model"], "org-gpt");
  // A failed turn counts as a request but adds no tokens: 11 + 13 = 24 prompt and 7 + 2 = 9
  // completion make 33. The 409 and both 422 answers are not counted.
  EXPECT_EQ(by_user["ann01"]["requests"], 3);
  EXPECT_EQ(by_user["ann01"]["failed_requests"], 1);
  EXPECT_EQ(by_user["ann01"]["prompt_tokens"], 24);
  EXPECT_EQ(by_user["ann01"]["completion_tokens"], 9);
  EXPECT_EQ(by_user["ann01"]["total_tokens"], 33);
  EXPECT_EQ(by_user["ben01"]["requests"], 1);
  EXPECT_EQ(all.body["totals"]["requests"], 4);
  // ann's 33 and ben's 5 + 1 = 6.
  EXPECT_EQ(all.body["totals"]["total_tokens"], 39);

  Answer own = get("/api/team/models/usage", ben_);
  EXPECT_EQ(own.body["scope"], "self");
  ASSERT_EQ(own.body["items"].size(), 1u);
  EXPECT_EQ(own.body["items"][0]["username"], "ben01");
}

TEST_F(GatewayTest, TheKeyIsKeptSealedAndNeverAnswered) {
  save_model(provider_.url("/v1"));
  // Pointers, so that the base_url check can tell the administrator's round from the member's by
  // address.
  for (const Person* who : {&admin_, &ann_}) {
    Answer models = get("/api/team/models", *who);
    ASSERT_EQ(models.status, 200);
    ASSERT_EQ(models.body["items"].size(), 1u);
    EXPECT_EQ(models.body["items"][0]["has_key"], true);
    EXPECT_EQ(models.body["items"][0].contains("base_url"), who == &admin_);
    EXPECT_EQ(models.body.dump().find(KEY), std::string::npos);
  }
  // Saving again without a key keeps the one stored.
  Answer resaved = send("POST", "/api/team/models",
                        {{"name", "org-gpt"}, {"base_url", provider_.url("/v2")}, {"is_default", true}}, admin_);
  ASSERT_EQ(resaved.status, 201);
  EXPECT_EQ(resaved.body.dump().find(KEY), std::string::npos);
  provider_.enqueue_json(completion({{"content", "ok"}}));
  ASSERT_EQ(chat(ann_).status, 200);
  // The new path together with the old key shows that the second save changed the address and left
  // the key alone.
  EXPECT_EQ(provider_.last_request().path, "/v2/chat/completions");
  EXPECT_EQ(provider_.last_request().header("Authorization"), std::string("Bearer ") + KEY);
  Answer data = get("/api/team/admin/member-data/" + ann_.id, admin_);
  EXPECT_EQ(data.body.dump().find(KEY), std::string::npos);

  // At rest only the sealed form exists, beside a key file only the service's user can read.
  host().stop();
  std::string bytes = database().stored_bytes();
  // An empty string would pass both searches below without proving anything.
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(KEY), std::string::npos);
  // The key's beginning alone must not be there either, which a search for the whole key would
  // miss.
  EXPECT_EQ(bytes.find("sk-org-model"), std::string::npos);
  const std::filesystem::path key_file = database().service_key_file();
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
  if (kivo::testing::HAS_PERMISSION_BITS) {
    EXPECT_EQ(kivo::testing::mode_of(key_file), 0600u);
  }
}

TEST(KeySeal, OpensOnlyWhatItSealedForTheSameOwnerAndNeverReplacesItsKeyFile) {
  auto dir = std::filesystem::temp_directory_path() / ("kivo-seal-" + core::new_id());
  std::filesystem::create_directories(dir);
  const auto file = dir / "a.db.key";
  {
    KeySeal seal(file);
    std::string sealed = seal.seal(KEY, "org-1");
    EXPECT_EQ(sealed.find(KEY), std::string::npos);
    EXPECT_NE(seal.seal(KEY, "org-1"), sealed);  // a fresh nonce each time
    // A second KeySeal on the same path opens the text, so the key comes from the file and not
    // from the object that sealed it.
    EXPECT_EQ(KeySeal(file).open(sealed, "org-1"), KEY);
    // The owner is bound into the sealed text: the right key with another owner's name is refused.
    EXPECT_THROW(seal.open(sealed, "org-2"), std::runtime_error);
    std::string altered = sealed;
    // Picks a letter other than the one there, so the text really changes. Both are valid base64,
    // so the refusal is not owed to a stray character.
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    EXPECT_THROW(seal.open(altered, "org-1"), std::runtime_error);
    EXPECT_THROW(seal.open("not base64!", "org-1"), std::runtime_error);
    EXPECT_EQ(seal.open(seal.seal("", "org-1"), "org-1"), "");
  }
  // Another key file cannot open it.
  std::string sealed = KeySeal(file).seal(KEY, "org-1");
  // No file exists at this path yet, so this KeySeal works with a key of its own.
  EXPECT_THROW(KeySeal(dir / "b.db.key").open(sealed, "org-1"), std::runtime_error);
  // A file that is no key stops the start and stays as it was.
  const auto broken = dir / "c.db.key";
  { std::ofstream(broken) << "short"; }
  // Braces are needed: with parentheses the statement would declare a variable named `broken`
  // instead of building a KeySeal from the path.
  EXPECT_THROW(KeySeal{broken}, std::runtime_error);
  // Five bytes is the length of "short": the refused file was neither filled up nor replaced.
  EXPECT_EQ(std::filesystem::file_size(broken), 5u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::account_service::testing
