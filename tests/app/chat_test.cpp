// Chat runs through the real local API: the event stream, approvals, cancellation and what is saved.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/local_server.hpp"
#include "app/served_app_fixture.hpp"
#include "core/base64.hpp"
#include "core/errors.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;
using kivo::test::FakeProvider;
using kivo::test::RecordedRequest;
using kivo::test::ScriptedResponse;
using kivo::testing::StreamEvent;
using kivo::testing::StreamResult;

namespace {

// Runs whole chats over HTTP against a served app whose model is a scripted local provider, then
// checks the event stream, the requests the provider recorded and the session left in the store.
// Provider replies are queued, or a handler installed, before the run that needs them starts. The
// chat helper blocks while it reads the stream, so an approval is answered from its event callback
// and overlapping runs go through std::async. Tests compare the order of event names before they
// index into the events, because an index is only meaningful once that order holds.
Json reply_text(const std::string& text) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}};
}

// The arguments travel as JSON text inside the JSON reply, hence the dump(): {"path":"x"} becomes
// a string value. Content is null because this reply only calls a tool.
Json reply_tool(const std::string& id, const std::string& name, const Json& arguments) {
  Json call = {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  return Json{
      {"choices",
       Json::array({Json{
           {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}};
}

std::vector<std::string> names(const StreamResult& result) {
  std::vector<std::string> out;
  for (const auto& event : result.events) out.push_back(event.name);
  return out;
}

// GoogleTest builds a new fixture object for each test, so provider_ starts with no queued replies
// and a request count of zero; tests rely on that when they compare absolute counts.
class ChatTest : public kivo::testing::ServedAppFixture {
 protected:
  // The base setup has to come first because the next line already uses app_. provider_ is a plain
  // member, built before SetUp runs, so its address can be written into the settings here.
  void SetUp() override {
    ServedAppFixture::SetUp();
    app_->update_settings(fake_model_settings(provider_.url("/v1")));
  }
  std::string new_session() { return app_->create_session()["id"].get<std::string>(); }
  // Returning false from on_event ends the reading early, which is how a test plays a page that
  // goes away. Without a callback nobody answers approvals, so a run that asks for one would keep
  // waiting.
  StreamResult chat(const Json& body, const std::function<bool(const StreamEvent&)>& on_event = {}) {
    return kivo::testing::read_event_stream("127.0.0.1", server_->port(),
                                            kivo::testing::json_post("/api/chat", app_->token(), body), on_event);
  }
  // Opens its own connection, so it can be called from an event callback while the chat stream is
  // still open. The status is dropped; a body that is not JSON makes parse throw.
  Json post(const std::string& path, const Json& body) {
    auto response =
        kivo::testing::send_raw("127.0.0.1", server_->port(), kivo::testing::json_post(path, app_->token(), body));
    return Json::parse(response.body);
  }
  // Answers each approval of the stream with `decision`.
  std::function<bool(const StreamEvent&)> answer_approvals(const std::string& decision) {
    // The decision is captured by value because the returned function outlives the parameter. It
    // also holds this, so it must not be used after the fixture is gone.
    return [this, decision](const StreamEvent& event) {
      if (event.name == "approval") post("/api/approval", {{"id", event.data["id"]}, {"decision", decision}});
      return true;
    };
  }

  FakeProvider provider_;
};

}  // namespace

TEST_F(ChatTest, ARunWithAnApprovedToolCallStreamsEveryEventInOrder) {
  std::string id = new_session();
  Json arguments = {{"path", "notes.txt"}, {"content", "你好"}};
  provider_.enqueue_json(reply_tool("call_1", "write_file", arguments));
  provider_.enqueue_json(reply_text("已写好。"));
  // The padding and the line break in the message are deliberate: the title check further down
  // expects them trimmed and folded into a single space.
  StreamResult result = chat({{"session_id", id}, {"message", "  写一个文件\n谢谢  "}}, answer_approvals("once"));

  ASSERT_EQ(result.status, 200);
  EXPECT_NE(result.head.find("Content-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
                             "Connection: keep-alive\r\nX-Content-Type-Options: nosniff\r\n"),
            std::string::npos);
  // The length of the stream is not known when the head is sent, so no Content-Length may be
  // announced.
  EXPECT_EQ(result.head.find("Content-Length"), std::string::npos);
  // Fatal on mismatch, since the lines below read events 2 and 4 by index.
  ASSERT_EQ(names(result), (std::vector<std::string>{"status", "tool", "approval", "tool", "answer", "done"}))
      << result.body;
  const Json& approval = result.events[2].data;
  EXPECT_EQ(approval["id"].get<std::string>().size(), 24u);
  Json session = app_->store()->get_session(id).value();
  Json summary = kivo::app::KivoApplication::session_summary(session);
  auto event = [](const char* name, const Json& payload) { return kivo::testing::StreamEvent{name, payload}; };
  // The approval's id and detail and the answer's session are copied from the received events, so
  // the comparison does not pin their values. It does pin all the other values, the order of the
  // keys and the absence of extra ones.
  std::vector<StreamEvent> expected = {
      event("status", {{"message", "Kivo 正在思考"}}),
      event("tool", {{"phase", "started"}, {"name", "write_file"}, {"arguments", arguments}}),
      // A question about a new file shows its first lines.
      event("approval", {{"id", approval["id"]},
                         {"kind", "write"},
                         {"detail", approval["detail"]},
                         {"high_risk", false},
                         {"preview", {{"kind", "new_file"}, {"text", "你好"}, {"omitted_lines", 0}}}}),
      event("tool", {{"phase", "finished"}, {"name", "write_file"}, {"arguments", arguments}, {"ok", true}}),
      event("answer", {{"content", "已写好。"}, {"session", result.events[4].data["session"]}}),
      event("done", {{"ok", true}}),
  };
  std::string bytes;
  // Each event is framed as an event line, a data line and an empty line that ends it. Comparing
  // the whole body as bytes also catches stray output between events.
  for (const auto& e : expected) bytes += "event: " + e.name + "\ndata: " + kivo::core::dumps(e.data) + "\n\n";
  EXPECT_EQ(result.body, bytes);
  EXPECT_EQ(session["title"], "写一个文件 谢谢");
  // The answer carries the summary of the first save; the run saves once more when it ends.
  Json answered = result.events[4].data["session"];
  // updated_at is not compared: the answer was built at the first save, while this session was
  // read after the run's last one.
  EXPECT_EQ(answered["id"], summary["id"]);
  EXPECT_EQ(answered["title"], summary["title"]);
  EXPECT_EQ(answered["created_at"], summary["created_at"]);
  EXPECT_EQ(kivo::platform::files::read_all(workspace_ / "notes.txt").find("你好"), 0u);
  // A new file has no earlier version to keep.
  EXPECT_TRUE(std::filesystem::is_empty(app_->store()->versions_dir()));
  // The provider saw the tool result on the second call, and the request carried the offered tools.
  ASSERT_EQ(provider_.request_count(), 2u);
  Json second = provider_.requests()[1].json();
  EXPECT_EQ(second["messages"].back()["role"], "tool");
  bool offers_web_search = false;
  // The comparison binds tighter than |=, so one matching tool is enough to set the flag and later
  // ones cannot clear it.
  for (const auto& tool : second["tools"]) offers_web_search |= tool["function"]["name"] == "web_search";
  EXPECT_FALSE(offers_web_search);
}

// The page's cards come back after a reload from the stored record: the tool calls with their results,
// between the messages they came with; the visible messages stay as they were.
TEST_F(ChatTest, TheActivityOfAConversationServesItsToolCallsWithTheirResults) {
  std::string id = new_session();
  Json arguments = {{"path", "notes.txt"}, {"content", "你好"}};
  provider_.enqueue_json(reply_tool("call_1", "write_file", arguments));
  // This call is meant to fail: missing.txt is never created, so the activity has to show one
  // successful and one failed tool.
  provider_.enqueue_json(reply_tool("call_2", "read_file", {{"path", "missing.txt"}}));
  provider_.enqueue_json(reply_text("已写好。"));
  ASSERT_EQ(chat({{"session_id", id}, {"message", "写一个文件"}}, answer_approvals("once")).status, 200);

  auto get = [&](const std::string& path) {
    return kivo::testing::http("127.0.0.1", server_->port(), "GET", path, {{"X-Kivo-Token", app_->token()}}, "");
  };
  auto answer = get("/api/sessions/" + id + "/activity");
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json items = Json::parse(answer.body)["items"];
  // The user message, two assistant messages with calls, two tool results and the final answer
  // shrink to four items, because each call is joined with its result and the empty assistant text
  // is not shown.
  ASSERT_EQ(items.size(), 4u) << items.dump();
  EXPECT_EQ(items[0], (Json{{"type", "message"}, {"role", "user"}, {"content", "写一个文件"}}));
  EXPECT_EQ(items[1]["type"], "tool");
  EXPECT_EQ(items[1]["id"], "call_1");
  EXPECT_EQ(items[1]["name"], "write_file");
  EXPECT_EQ(items[1]["arguments"], arguments);
  EXPECT_EQ(items[1]["ok"], true);
  EXPECT_EQ(items[1]["result"]["path"], "notes.txt");
  EXPECT_EQ(items[2]["name"], "read_file");
  EXPECT_EQ(items[2]["ok"], false);
  EXPECT_TRUE(items[2]["result"]["error"].is_string());
  EXPECT_EQ(items[3], (Json{{"type", "message"}, {"role", "assistant"}, {"content", "已写好。"}}));

  auto detail = Json::parse(get("/api/sessions/" + id).body);
  // The same stored history read as plain messages gives two entries, the question and the answer;
  // tool traffic appears only under activity.
  EXPECT_EQ(detail["messages"].size(), 2u);
  EXPECT_EQ(get("/api/sessions/no-such-id/activity").status, 404);
}

TEST_F(ChatTest, RefusalsBeforeTheModelIsCalled) {
  std::string id = new_session();
  // A message of blanks is refused before a stream is opened, as a plain 400 with a JSON body, so
  // this uses send_raw instead of the stream reader.
  auto bad = kivo::testing::send_raw(
      "127.0.0.1", server_->port(),
      kivo::testing::json_post("/api/chat", app_->token(), {{"session_id", id}, {"message", "  "}}));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body)["error"], "必须提供对话和消息内容");

  // An unknown conversation is reported inside the stream: the response has already begun with
  // status, so the failure arrives as an error event followed by done with ok false.
  StreamResult missing = chat({{"session_id", "0123456789abcdef0123456789abcdef"}, {"message", "hi"}});
  EXPECT_EQ(names(missing), (std::vector<std::string>{"status", "error", "done"}));
  EXPECT_EQ(missing.events[1].data["error"], "找不到这段对话");
  EXPECT_EQ(missing.events[2].data["ok"], false);

  app_->update_settings({{"api_key", ""}});
  StreamResult no_key = chat({{"session_id", id}, {"message", "hi"}});
  EXPECT_EQ(no_key.events[1].data["error"], "请先打开设置并填写模型 API 密钥。");
  // The refused run left the conversation free.
  app_->update_settings({{"api_key", "sk-fake"}});
  provider_.enqueue_json(reply_text("好的"));
  StreamResult ok = chat({{"session_id", id}, {"message", "hi"}});
  EXPECT_EQ(names(ok), (std::vector<std::string>{"status", "answer", "done"}));
  // Only the last run reached the provider; a count of one shows that none of the three refusals
  // before it did.
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(ChatTest, OneRunPerConversation) {
  std::string id = new_session();
  // The delay of 1.5 seconds keeps the first run busy long enough for the second request to meet
  // it.
  provider_.enqueue(ScriptedResponse{
      200, reply_text("慢").dump(), {{"Content-Type", "application/json"}}, std::chrono::milliseconds(1500)});
  auto first = std::async(std::launch::async, [&] { return chat({{"session_id", id}, {"message", "一"}}); });
  // The first run is registered once its model request has arrived.
  for (int i = 0; i < 500 && provider_.request_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  StreamResult second = chat({{"session_id", id}, {"message", "二"}});
  EXPECT_EQ(names(second), (std::vector<std::string>{"status", "error", "done"}));
  EXPECT_EQ(second.events[1].data["error"], "这段对话已有任务正在运行");
  // The refused second run must not disturb the first, which still delivers its answer.
  StreamResult done = first.get();
  EXPECT_EQ(names(done), (std::vector<std::string>{"status", "answer", "done"}));
}

TEST_F(ChatTest, AttachmentRules) {
  // The bytes are no real picture, yet the accepted rows below use them: the checks look at the
  // declared type, the data URL and the size, not at the image itself.
  std::string png = "data:image/png;base64," + kivo::core::base64::encode("PNGDATA");
  Json image = {{"mime", "image/png"}, {"data_url", png}};
  struct Case {
    std::string provider;
    Json attachments;
    std::string error;  // "" when the run goes to the model
  };
  // Two images of 6.5 MB: over the 12 MiB total, while the request stays under the body limit.
  std::string big = kivo::core::base64::encode(std::string(6500000, 'x'));
  // In the first row the sixth attachment is malformed on purpose: the row passes because
  // everything after the fifth is dropped unchecked. Upper case is accepted in the mime field but
  // not inside the data URL, and a blank within the Base64 text is an error.
  std::vector<Case> cases = {
      {"openai", Json::array({image, image, image, image, image, {{"mime", "text/plain"}, {"data_url", "bad"}}}), ""},
      {"openai",
       Json::array({{{"mime", "image/png"}, {"data_url", "data:image/png;base64," + big}},
                    {{"mime", "image/png"}, {"data_url", "data:image/png;base64," + big}}}),
       "单条消息的附件总大小不能超过 12 MB"},
      {"deepseek", Json::array({image}), "当前模型服务未声明图片输入能力，请更换支持图片的模型"},
      {"openai", Json::array({{{"mime", "image/png"}, {"data_url", "data:IMAGE/PNG;base64,UE5H"}}}), "附件格式无效"},
      {"openai", Json::array({{{"mime", "IMAGE/PNG"}, {"data_url", png}}}), ""},
      {"openai", Json::array({{{"mime", "image/png"}, {"data_url", "data:image/png;base64,UE5H R0=="}}}),
       "附件 Base64 内容无效"},
      {"openai", Json::array({{{"mime", "application/pdf"}, {"data_url", "data:application/pdf;base64,UE5H"}}}),
       "仅支持 PNG、JPEG、WebP、GIF、WAV 和 MP3 附件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "accepted" : c.error);
    app_->update_settings({{"provider_id", c.provider}});
    std::string id = new_session();
    // The provider keeps counting across rows, so a refusal is checked against the count at the
    // start of its own row.
    size_t before = provider_.request_count();
    // Queued only for rows that reach the model; a reply left over from a refused row would be
    // served to a later one.
    if (c.error.empty()) provider_.enqueue_json(reply_text("看到了"));
    StreamResult result = chat({{"session_id", id}, {"message", "看图"}, {"attachments", c.attachments}});
    Json saved = app_->store()->get_session(id).value();
    if (c.error.empty()) {
      ASSERT_EQ(names(result), (std::vector<std::string>{"status", "answer", "done"}));
      Json sent = provider_.last_request().json()["messages"].back()["content"];
      // Six attachments give the text block plus five, so 6; the other accepted row has one
      // attachment and gives 2.
      EXPECT_EQ(sent.size(), c.attachments.size() == 6 ? 6u : 2u);  // the text block and at most five attachments
    } else {
      ASSERT_EQ(names(result), (std::vector<std::string>{"status", "error", "done"}));
      EXPECT_EQ(result.events[1].data["error"], c.error);
      EXPECT_EQ(provider_.request_count(), before);
      // A refused message is not added to the history, though the conversation already takes its
      // title from it. The fresh session per row makes both checks exact.
      ASSERT_EQ(saved["history"].size(), 1u);  // the system message only
      EXPECT_EQ(saved["history"][0]["role"], "system");
      EXPECT_EQ(saved["title"], "看图");
    }
  }
}

TEST_F(ChatTest, CancellingWhileWaitingForApprovalRefusesEveryPendingApproval) {
  std::string first = new_session();
  std::string second = new_session();
  // Two runs ask at the same time, so queued replies could reach them in either order. The handler
  // decides from the last message instead: after a tool result it ends the run, otherwise it
  // requests the write.
  provider_.set_handler([](const RecordedRequest& request) {
    Json messages = request.json()["messages"];
    if (messages.back()["role"] == "tool") return ScriptedResponse::json(reply_text("结束"));
    return ScriptedResponse::json(reply_tool("call_x", "write_file", {{"path", "x.txt"}, {"content", "x"}}));
  });
  // Atomic because the two stream readers count up on different threads while the test thread
  // polls.
  std::atomic<int> waiting{0};
  // Counts the approvals but never answers them, so both runs stay blocked until the cancellation.
  auto wait_for_approval = [&](const StreamEvent& event) {
    if (event.name == "approval") ++waiting;
    return true;
  };
  auto other = std::async(std::launch::async, [&] {
    return chat({{"session_id", second}, {"message", "b"}}, wait_for_approval);
  });
  auto run = std::async(std::launch::async, [&] {
    return chat({{"session_id", first}, {"message", "a"}}, wait_for_approval);
  });
  // Waits at most 200 * 25 ms = 5 seconds. Cancelling before both runs are waiting would leave the
  // later one with an approval that nobody refuses.
  for (int i = 0; i < 200 && waiting.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(waiting.load(), 2);
  EXPECT_EQ(post("/api/chat/cancel", {{"session_id", first}})["ok"], true);

  StreamResult cancelled = run.get();
  // The refused approval first finishes the tool with ok false; the run then stops with an error
  // and never returns to the model.
  ASSERT_EQ(names(cancelled), (std::vector<std::string>{"status", "tool", "approval", "tool", "error", "done"}));
  EXPECT_EQ(cancelled.events[3].data["ok"], false);
  EXPECT_EQ(cancelled.events[4].data["error"], "任务已由用户主动暂停");
  // The other conversation's approval was refused too; its run went on to the model's answer.
  StreamResult refused = other.get();
  EXPECT_EQ(names(refused), (std::vector<std::string>{"status", "tool", "approval", "tool", "answer", "done"}));
  EXPECT_EQ(refused.events[3].data["ok"], false);
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "x.txt"));
  // The run has ended, so there is nothing left to cancel and the same request now reports false.
  EXPECT_EQ(post("/api/chat/cancel", {{"session_id", first}})["ok"], false);
  // The cancelled run was saved with what it did.
  Json saved = app_->store()->get_session(first).value();
  // Ending on the tool result means the refused call has its reply in the saved history.
  EXPECT_EQ(saved["history"].back()["role"], "tool");
}

TEST_F(ChatTest, StoppingWhileTheModelIsStillAnsweringEndsTheRunAtOnce) {
  using namespace std::chrono_literals;
  // The provider holds each answer for 30 seconds: only ending the request itself lets the run stop sooner.
  struct Case {
    // Both reply formats are covered, since each provider id expects its own shape of answer.
    const char* provider;
    Json answer;
  } cases[] = {
      {"openai", reply_text("想好了")},
      {"anthropic", Json{{"content", Json::array({Json{{"type", "text"}, {"text", "想好了"}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    app_->update_settings({{"provider_id", c.provider}});
    std::string id = new_session();
    const size_t before = provider_.request_count();
    ScriptedResponse held = ScriptedResponse::json(c.answer);
    held.delay = 30s;
    provider_.enqueue(held);
    auto run = std::async(std::launch::async, [&] { return chat({{"session_id", id}, {"message", "慢慢想"}}); });
    // Polls for up to 5 seconds until the request is in flight. Cancelling earlier would test a
    // run that is not yet waiting for the model.
    for (int i = 0; i < 500 && provider_.request_count() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(provider_.request_count(), before + 1);

    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/api/chat/cancel", {{"session_id", id}})["ok"], true);
    // Bounded, so a run that ignores the cancellation fails here. The future's destructor still
    // waits for the thread when the assertion leaves the test.
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    // Two seconds leaves room for a slow machine and stays far below the 30 seconds the provider
    // holds its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    StreamResult result = run.get();
    ASSERT_EQ(names(result), (std::vector<std::string>{"status", "error", "done"})) << result.body;
    EXPECT_EQ(result.events[1].data, (Json{{"error", "任务已由用户主动暂停"}}));
    EXPECT_EQ(result.events[2].data, (Json{{"ok", false}}));
    // Saved with the user's message and no reply.
    Json saved = app_->store()->get_session(id).value();
    EXPECT_EQ(saved["title"], "慢慢想");
    // The system message and the user's turn; an assistant entry here would mean that the held
    // answer had been stored.
    ASSERT_EQ(saved["history"].size(), 2u) << saved.dump();
    EXPECT_EQ(saved["history"][1], (Json{{"role", "user"}, {"content", "慢慢想"}}));

    // The held answer goes to a closed connection; the next turn of the conversation runs as usual.
    provider_.release();
    provider_.enqueue_json(c.answer);
    StreamResult next = chat({{"session_id", id}, {"message", "现在呢"}});
    ASSERT_EQ(names(next), (std::vector<std::string>{"status", "answer", "done"})) << next.body;
    EXPECT_EQ(next.events[1].data["content"], "想好了");
  }
}

TEST_F(ChatTest, HourGrantsCoverOtherConversationsAndAnEmptyDecisionFollowsAllowed) {
  Json arguments = {{"path", "a.txt"}, {"content", "1"}};
  // arguments is captured by reference on purpose: assigning to it later in the test changes the
  // call the handler sends, without installing a new handler.
  provider_.set_handler([&](const RecordedRequest& request) {
    if (request.json()["messages"].back()["role"] == "tool") return ScriptedResponse::json(reply_text("好"));
    return ScriptedResponse::json(reply_tool("call_a", "write_file", arguments));
  });
  // The decision is an empty string, so the allowed flag settles it, and the write goes through.
  StreamResult once = chat({{"session_id", new_session()}, {"message", "a"}}, [&](const StreamEvent& event) {
    if (event.name == "approval")
      post("/api/approval", {{"id", event.data["id"]}, {"decision", ""}, {"allowed", true}});
    return true;
  });
  EXPECT_EQ(once.events[3].data["ok"], true);
  StreamResult hour = chat({{"session_id", new_session()}, {"message", "b"}}, answer_approvals("hour"));
  EXPECT_EQ(names(hour), (std::vector<std::string>{"status", "tool", "approval", "tool", "answer", "done"}));
  // No callback is passed: the grant given in the previous conversation must cover this one, and
  // an approval event here would go unanswered.
  StreamResult granted = chat({{"session_id", new_session()}, {"message", "c"}});
  EXPECT_EQ(names(granted), (std::vector<std::string>{"status", "tool", "tool", "answer", "done"}));
  // a.txt was overwritten twice: both earlier contents are in the version history.
  kivo::storage::FileVersions versions(app_->store()->versions_dir());
  // Three writes succeeded. The first created a.txt, and only the second and third had earlier
  // contents to keep.
  EXPECT_EQ(versions.list_file_versions("a.txt").size(), 2u);

  // Outside the workspace the write is high-risk: the grant does not cover it and "hour" is refused.
  arguments = {{"path", (root_ / "outside.txt").string()}, {"content", "1"}};
  std::atomic<bool> hour_refused{false};
  StreamResult risky = chat({{"session_id", new_session()}, {"message", "d"}}, [&](const StreamEvent& event) {
    if (event.name == "approval") {
      EXPECT_EQ(event.data["high_risk"], true);
      // The refused "hour" leaves the approval open, so the deny that follows can use the same id.
      // Without it the run would go on waiting.
      hour_refused = post("/api/approval", {{"id", event.data["id"]}, {"decision", "hour"}})["ok"] == false;
      post("/api/approval", {{"id", event.data["id"]}, {"decision", "deny"}});
    }
    return true;
  });
  EXPECT_TRUE(hour_refused);
  EXPECT_EQ(risky.events[3].data["ok"], false);
}

TEST_F(ChatTest, APageThatGoesAwayLeavesTheConversationSaved) {
  std::string id = new_session();
  // The model answers only after the page has closed the connection; the run ends at its next event.
  provider_.enqueue(ScriptedResponse{200,
                                     reply_tool("call_b", "write_file", {{"path", "b.txt"}, {"content", "b"}}).dump(),
                                     {{"Content-Type", "application/json"}},
                                     std::chrono::milliseconds(300)});
  // Reading stops at the first event, status, well before the model's reply is due after 300 ms.
  chat({{"session_id", id}, {"message", "走了"}}, [](const StreamEvent& event) { return event.name != "status"; });
  Json saved;
  // The run outlives the closed connection, so the saved session is polled for up to 150 * 20 ms =
  // 3 seconds. Three entries are the system message, the user's and the assistant's tool call.
  for (int i = 0; i < 150; ++i) {
    saved = app_->store()->get_session(id).value();
    if (saved["history"].size() >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(saved["title"], "走了");
  ASSERT_GE(saved["history"].size(), 3u);
  EXPECT_EQ(saved["history"][1]["role"], "user");
  EXPECT_EQ(saved["history"][2]["role"], "assistant");
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "b.txt"));
  // The run stopped before the tool ran and did not go back to the model for a second reply.
  EXPECT_EQ(provider_.request_count(), 1u);
  // The conversation is free again.
  provider_.enqueue_json(reply_text("在"));
  // The old run may still be registered for a moment. A refused attempt also has three events
  // (status, error, done), so the name of the second one is what tells success; refused attempts
  // leave the queued reply in place.
  for (int i = 0; i < 50; ++i) {
    StreamResult next = chat({{"session_id", id}, {"message", "还在吗"}});
    if (next.events.size() == 3 && next.events[1].name == "answer") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(app_->store()->get_session(id).value()["history"].back()["content"], "在");
}

TEST_F(ChatTest, UnansweredToolCallsAreRepairedBeforeTheNextTurn) {
  std::string id = new_session();
  Json session = app_->store()->get_session(id).value();
  Json call = {{"id", "call_lost"}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", "{}"}}}};
  // A history that stops after a tool call with no result. Chat APIs of this kind reject a call
  // that has no matching tool message, so the next turn has to supply one.
  session["history"] =
      Json::array({Json{{"role", "user"}, {"content", "先读"}},
                   Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}});
  app_->store()->save_session(session);
  provider_.enqueue_json(reply_text("继续"));
  StreamResult result = chat({{"session_id", id}, {"message", "然后呢"}});
  ASSERT_EQ(names(result), (std::vector<std::string>{"status", "answer", "done"}));
  Json sent = provider_.last_request().json()["messages"];
  bool answered = false;
  // The reply must come directly after the call and carry its id. Writing i + 1 < size keeps the
  // unsigned arithmetic from wrapping when the list is empty.
  for (size_t i = 0; i + 1 < sent.size(); ++i)
    if (sent[i]["role"] == "assistant" && sent[i].contains("tool_calls"))
      answered = sent[i + 1]["role"] == "tool" && sent[i + 1]["tool_call_id"] == "call_lost";
  EXPECT_TRUE(answered) << sent.dump();
  // What the user sees is unchanged.
  Json visible = kivo::app::KivoApplication::session_messages(app_->store()->get_session(id).value());
  // Neither the assistant entry without text nor the added tool reply is shown, so both user
  // messages stand next to each other.
  EXPECT_EQ(visible,
            Json::array({Json{{"role", "user"}, {"content", "先读"}}, Json{{"role", "user"}, {"content", "然后呢"}},
                         Json{{"role", "assistant"}, {"content", "继续"}}}));
}

TEST_F(ChatTest, AFailedLastSaveStillFreesTheConversation) {
  std::string id = new_session();
  std::filesystem::path file = app_->store()->sessions_dir() / (id + ".json");
  provider_.enqueue_json(reply_text("好"));
  // Between the two saves of a successful run the answer goes out; from then on the file cannot be
  // replaced (a folder stands in its place).
  auto emit = [&](const std::string& name, const Json&) {
    if (name != "answer") return;
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "blocker");
  };
  // run_chat is called directly, not over HTTP, so the exception reaches the test and emit can
  // block the file at exactly the right moment.
  EXPECT_THROW(app_->run_chat(id, "你好", Json::array(), emit), kivo::core::IoError);
  EXPECT_FALSE(app_->cancel_run(id));  // nothing is registered any more
  std::filesystem::remove_all(file);
}
