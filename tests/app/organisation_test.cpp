// The organisation through the real local API, signed in to a scriptable account service: the team
// routes per method, enterprise uploads, the mirror after chat runs, and team chat through the gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "account/account_client.hpp"
#include "account/fake_account_service.hpp"
#include "app/app_fixture.hpp"
#include "app/enterprise.hpp"
#include "app/file_panel.hpp"
#include "app/local_server.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "storage/local_store.hpp"
#include "support/environment.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

using kivo::account::testing::FakeAccountService;
using kivo::account::testing::FakeRequest;
using kivo::account::testing::FakeResponse;
using kivo::account::testing::json_response;
using kivo::core::Json;
using kivo::testing::StreamEvent;
using kivo::testing::StreamResult;

namespace {

// Runs an application behind a LocalServer and checks both of its sides: what the page gets from
// the local API and what reaches the scripted account service. Requests go in through call() and
// chat(); answer() replies for the service from state that the tests set, and mark() and calls()
// read back what was sent. Personal model turns come from the fake provider, team turns from the
// queue filled by gateway_turn(). The service answers on another thread than the test's, so the
// scripted state is guarded by a mutex. The last test uses no fixture and calls the team chat
// client directly.
constexpr const char* kCannotConnect = "无法连接 Kivo 账号服务器，请检查网络和服务器地址";

Json assistant_text(const std::string& text) { return Json{{"role", "assistant"}, {"content", text}}; }

// The arguments are dumped to a string because a function call carries them as JSON text, not as a
// nested object. The content is null, since such a turn only asks for a tool.
Json assistant_tool(const std::string& id, const std::string& name, const Json& arguments) {
  Json call = {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  return Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}};
}

// Gives the event names in order of arrival, so that a test can compare the whole course of a run
// in one line.
std::vector<std::string> names(const StreamResult& result) {
  std::vector<std::string> out;
  for (const auto& event : result.events) out.push_back(event.name);
  return out;
}

class OrganisationTest : public kivo::testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The handler captures this and reads the scripted state of the fixture, so the service has to
    // be stopped while the fixture is still whole; TearDown sees to that.
    service_ = std::make_unique<FakeAccountService>([this](const FakeRequest& request) { return answer(request); });
    // Has to be set before make_app() and the sign-in, so that the application talks to the fake
    // service.
    kivo::testing::set_env("KIVO_ACCOUNT_SERVER", service_->base_url());
    std::filesystem::create_directories(root_ / "web");
    kivo::platform::files::atomic_write(root_ / "web" / "index.html", "<p>Kivo</p>");
    app_ = make_app();
    app_->login_account("alice", "correct-horse-battery");
    ASSERT_TRUE(app_->signed_in());
    // Points the personal model at the fake provider. A team chat that turned to it by mistake
    // would show in its request count.
    app_->update_settings(fake_model_settings(provider_.url("/v1")));
    server_ = std::make_unique<kivo::testing::LocalServer>(*app_, root_ / "web");
  }
  void TearDown() override {
    // Taken down from the outside in: the server's handler was built on the application, and the
    // application calls the service. A test may have reset one of them already, in which case the
    // second reset does nothing.
    server_.reset();
    app_.reset();
    service_.reset();
    AppFixture::TearDown();
  }

  // The scripted service: sign-in, the context, the organisation's models and the gateway's turns; any
  // other call is answered with what was asked, so a relayed answer can be recognised.
  FakeResponse answer(const FakeRequest& request) {
    // The lock is held while a script runs, so a script must not call script(), joined() or the
    // other setters: they take the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    // A script sees each request first and declines with nullopt, so a test can override single
    // routes and keep the standard answers, sign-in included, for the others.
    if (script_) {
      if (std::optional<FakeResponse> scripted = script_(request)) return *scripted;
    }
    // Signing in and refreshing give the same tokens, so the bearer value expected in the route
    // table holds after a refresh too.
    if (request.path == "/api/auth/login" || request.path == "/api/auth/refresh") {
      return json_response(200, Json{{"access_token", "access-1"},
                                     {"refresh_token", "refresh-1"},
                                     {"session_id", "s-1"},
                                     {"user", {{"id", "u-1"}, {"username", "alice"}}},
                                     {"expires_in", 900}});
    }
    if (request.path == "/api/enterprise/context") return json_response(200, context_);
    // Only GET gives the list of models. A POST to the same path falls through to the echo at the
    // end.
    if (request.method == "GET" && request.path == "/api/team/models") return json_response(200, models_);
    if (request.path == "/api/team/models/chat") {
      // Without a queued turn the gateway gives a plain final answer, so a test has to queue turns
      // only when their content matters. Queued turns are used up in order, one for each request.
      if (turns_.empty()) return json_response(200, Json{{"message", assistant_text("完成")}});
      FakeResponse next = turns_.front();
      turns_.pop_front();
      return next;
    }
    return json_response(200, Json{{"seen", request.method + " " + request.path}});
  }
  void script(std::function<std::optional<FakeResponse>(const FakeRequest&)> handler) {
    std::lock_guard lock(mutex_);
    script_ = std::move(handler);
  }
  // Takes effect with the next context request. Without a call to this, the user is signed in but
  // belongs to no organisation.
  void joined(bool member) {
    std::lock_guard lock(mutex_);
    context_ = Json{{"joined", member}, {"organization", member ? Json{{"name", "示例公司"}} : Json(nullptr)}};
  }
  void team_models(const Json& models) {
    std::lock_guard lock(mutex_);
    models_ = models;
  }
  void gateway_turn(const FakeResponse& response) {
    std::lock_guard lock(mutex_);
    turns_.push_back(response);
  }
  // The service calls made since `from` (an index into the record), sign-in and key report left out.
  std::vector<FakeRequest> calls(size_t from = 0) const {
    std::vector<FakeRequest> out;
    const std::vector<FakeRequest> all = service_->requests();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string& path = all[i].path;
      // With position 0, rfind is a test for a prefix. The calls skipped here would otherwise
      // shift the exact lists of requests that the tests compare.
      if (path.rfind("/api/auth/", 0) == 0 || path == "/api/account/key-bindings") continue;
      out.push_back(all[i]);
    }
    return out;
  }
  // Counts the unfiltered record, because calls() applies its start index before it filters. The
  // size of a filtered list would point too far back.
  size_t mark() const { return service_->requests().size(); }
  int count(const std::vector<FakeRequest>& requests, const std::string& path) const {
    int n = 0;
    for (const FakeRequest& request : requests) n += request.path == path ? 1 : 0;
    return n;
  }

  // A null body is sent as no text at all, whereas an empty object would be sent as the two
  // characters {}.
  kivo::testing::RawResponse call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return kivo::testing::http("127.0.0.1", server_->port(), method, path, {{"X-Kivo-Token", app_->token()}},
                               body.is_null() ? "" : kivo::core::dumps(body));
  }
  StreamResult chat(const std::string& route, const Json& body,
                    const std::function<bool(const StreamEvent&)>& on_event = {}) {
    return kivo::testing::read_event_stream("127.0.0.1", server_->port(),
                                            kivo::testing::json_post(route, app_->token(), body), on_event);
  }
  std::function<bool(const StreamEvent&)> approve_all() {
    return [this](const StreamEvent& event) {
      // The decision travels on a second connection while the chat stream is still open, since the
      // run waits for it before it goes on. Returning true lets the reading continue.
      if (event.name == "approval") call("POST", "/api/approval", {{"id", event.data["id"]}, {"decision", "once"}});
      return true;
    };
  }
  static Json json(const std::string& body) { return Json::parse(body); }
  std::string new_session() { return app_->create_session()["id"].get<std::string>(); }
  std::string last_error_component() const {
    // The newest entry is at the back. An empty string stands for an empty record, so a comparison
    // with a component name then fails without reading past the end.
    auto entries = app_->error_ring().entries();
    return entries.empty() ? "" : entries.back().component;
  }

  kivo::test::FakeProvider provider_;
  std::unique_ptr<FakeAccountService> service_;
  std::unique_ptr<kivo::app::KivoApplication> app_;
  std::unique_ptr<kivo::testing::LocalServer> server_;

  mutable std::mutex mutex_;  // guards what the service answers with
  std::function<std::optional<FakeResponse>(const FakeRequest&)> script_;
  Json context_ = Json{{"joined", false}, {"organization", nullptr}};
  // One model is there from the start, so a team chat can run without preparation; team_models()
  // replaces the list to test its absence.
  Json models_ = Json{{"items", Json::array({Json{{"name", "企业模型"}}})}};
  std::deque<FakeResponse> turns_;
};

// --- the route table

struct RouteCase {
  std::string method;
  std::string local;           // what the page asks for
  Json body;                   // null: none
  int status;                  // the local answer's
  std::string service_method;  // what reaches the service
  std::string service_path;
  // An empty object is not the same as nullopt here: it expects the text {} to arrive, as in the
  // row that restores a member.
  std::optional<Json> service_body;  // nullopt: no body at all
};

TEST_F(OrganisationTest, EveryTeamAndEnterpriseRouteReachesTheServiceAsItsRowSays) {
  // Echoes every call outside sign-in, the context and the model list included, so that all rows
  // can be checked in the same way.
  script([](const FakeRequest& request) -> std::optional<FakeResponse> {
    if (request.path.rfind("/api/auth/", 0) == 0) return std::nullopt;
    return json_response(200, Json{{"seen", request.method + " " + request.path}});
  });
  const Json task = {{"title", "整理周报"}, {"assignee", "u-2"}};
  // The service is asked with the same method and path as the local API, except that a query
  // string is dropped, as in the rows with ?from=1, ?x=1 and ?y=2. Creating answers 201 although
  // the service said 200, while restoring and changing answer 200. One row differs in its body:
  // restoring a member sends an empty object in place of the page's fields.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/enterprise/context", nullptr, 200, "GET", "/api/enterprise/context", std::nullopt},
      {"GET", "/api/enterprise/spaces", nullptr, 200, "GET", "/api/enterprise/spaces", std::nullopt},
      {"GET", "/api/enterprise/uploads", nullptr, 200, "GET", "/api/enterprise/uploads", std::nullopt},
      {"GET", "/api/team/bootstrap", nullptr, 200, "GET", "/api/team/bootstrap", std::nullopt},
      {"GET", "/api/team/members", nullptr, 200, "GET", "/api/team/members", std::nullopt},
      {"GET", "/api/team/projects", nullptr, 200, "GET", "/api/team/projects", std::nullopt},
      {"GET", "/api/team/brain", nullptr, 200, "GET", "/api/team/brain", std::nullopt},
      {"GET", "/api/team/models/usage", nullptr, 200, "GET", "/api/team/models/usage", std::nullopt},
      {"GET", "/api/team/agents", nullptr, 200, "GET", "/api/team/agents", std::nullopt},
      {"GET", "/api/team/plugins", nullptr, 200, "GET", "/api/team/plugins", std::nullopt},
      {"GET", "/api/team/admin/member-data/42?from=1", nullptr, 200, "GET", "/api/team/admin/member-data/42",
       std::nullopt},
      {"GET", "/api/team/admin/member-data/42/sessions", nullptr, 200, "GET", "/api/team/admin/member-data/42/sessions",
       std::nullopt},
      {"POST", "/api/team/tasks", task, 201, "POST", "/api/team/tasks", task},
      {"POST", "/api/team/brain", task, 201, "POST", "/api/team/brain", task},
      {"POST", "/api/team/models", task, 201, "POST", "/api/team/models", task},
      {"POST", "/api/team/members", task, 201, "POST", "/api/team/members", task},
      {"POST", "/api/team/agents", task, 201, "POST", "/api/team/agents", task},
      {"POST", "/api/team/plugins", task, 201, "POST", "/api/team/plugins", task},
      {"POST", "/api/team/projects?x=1", task, 201, "POST", "/api/team/projects", task},
      {"POST", "/api/team/agents/7/restore", task, 200, "POST", "/api/team/agents/7/restore", task},
      {"POST", "/api/team/plugins/8/restore", task, 200, "POST", "/api/team/plugins/8/restore", task},
      {"POST", "/api/team/members/42/restore", task, 200, "POST", "/api/team/members/42/restore", Json::object()},
      {"PATCH", "/api/team/tasks/9", task, 200, "PATCH", "/api/team/tasks/9", task},
      {"PATCH", "/api/team/tasks/9?y=2", task, 200, "PATCH", "/api/team/tasks/9", task},
      {"PATCH", "/api/team/agents/3", task, 200, "PATCH", "/api/team/agents/3", task},
      {"PATCH", "/api/team/brain/5", task, 200, "PATCH", "/api/team/brain/5", task},
      {"PATCH", "/api/team/plugins/2", task, 200, "PATCH", "/api/team/plugins/2", task},
      {"PATCH", "/api/team/members/42", task, 200, "PATCH", "/api/team/members/42", task},
      {"DELETE", "/api/team/members/42/purge", nullptr, 200, "DELETE", "/api/team/members/42/purge", std::nullopt},
      {"DELETE", "/api/team/members/42", nullptr, 200, "DELETE", "/api/team/members/42", std::nullopt},
      {"DELETE", "/api/team/agents/3", nullptr, 200, "DELETE", "/api/team/agents/3", std::nullopt},
      {"DELETE", "/api/team/plugins/2", nullptr, 200, "DELETE", "/api/team/plugins/2", std::nullopt},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.local);
    const size_t before = mark();
    const auto response = call(c.method, c.local, c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    const std::vector<FakeRequest> sent = calls(before);
    // Exactly one call has to go out: no repetition, and no question about the context or
    // membership before it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.service_method);
    EXPECT_EQ(sent[0].path, c.service_path);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
    // Compared as the exact text that dumps() gives, not as parsed JSON, so a difference in
    // formatting would fail too.
    EXPECT_EQ(sent[0].body, c.service_body ? kivo::core::dumps(*c.service_body) : "");
    // The service's answer comes back as it was.
    EXPECT_EQ(response.body, kivo::core::dumps(Json{{"seen", c.service_method + " " + c.service_path}}));
  }
}

TEST_F(OrganisationTest, RefusalsOfTheServiceAreAnsweredAndRecordedAsAccountFailures) {
  // Only these two routes are made to fail; the rest of the service, sign-in included, goes on
  // answering as usual.
  script([](const FakeRequest& request) -> std::optional<FakeResponse> {
    if (request.path == "/api/team/members" && request.method == "POST")
      return json_response(403, Json{{"detail", "只有企业管理员可以管理成员"}});
    if (request.path == "/api/team/agents/3") return json_response(404, Json{{"detail", "找不到这个智能体"}});
    return std::nullopt;
  });
  auto refused = call("POST", "/api/team/members", {{"username", "bob"}});
  // The 403 reaches the page unchanged, while the 404 of the next call arrives as 400. The
  // service's own text is passed on in both cases.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error": "只有企业管理员可以管理成员", "reauth_required": false, "retryable": false})");
  EXPECT_EQ(last_error_component(), "account");

  auto missing = call("DELETE", "/api/team/agents/3");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json(missing.body)["error"], "找不到这个智能体");
  EXPECT_EQ(last_error_component(), "account");
}

TEST_F(OrganisationTest, AStaleSignInIsAskedToSignInAgainBeforeAnythingIsSent) {
  // A user record without tokens (a saved token that could not be read): the gate lets the page in, and
  // the call itself finds no token.
  server_.reset();
  // The first application has to be gone before its account file is rewritten, so that it cannot
  // save over the new content. The one made below then starts from that file.
  app_.reset();
  kivo::platform::files::atomic_write(root_ / "appdata" / "account.json",
                                      kivo::core::dumps(Json{{"server_url", service_->base_url()},
                                                             {"refresh_token", ""},
                                                             {"session_id", "s-1"},
                                                             {"username", "alice"},
                                                             {"user", {{"id", "u-1"}, {"username", "alice"}}}}));
  app_ = make_app();
  server_ = std::make_unique<kivo::testing::LocalServer>(*app_, root_ / "web");
  // The user record is enough to count as signed in, even though the refresh token is empty.
  ASSERT_TRUE(app_->signed_in());
  const size_t before = mark();
  auto team = call("GET", "/api/team/bootstrap");
  EXPECT_EQ(team.status, 401);
  EXPECT_EQ(team.body, R"({"error": "请先登录", "reauth_required": true, "retryable": false})");
  // The enterprise family checks for a token itself, without a status of the service's.
  auto enterprise = call("GET", "/api/enterprise/spaces");
  EXPECT_EQ(enterprise.status, 400);
  EXPECT_EQ(enterprise.body, R"({"error": "请先登录", "reauth_required": false, "retryable": false})");
  EXPECT_EQ(last_error_component(), "account");
  // mark() counts the sign-in calls as well, so this rules out an attempted refresh, which calls()
  // would have hidden.
  EXPECT_EQ(mark(), before);
}

// --- uploads

TEST_F(OrganisationTest, AnUploadedChatIsItsVisibleConversationWithAttachmentMarks) {
  std::string id = new_session();
  Json session = app_->store()->get_session(id).value();
  // An empty title makes the upload fall back to a general one, seen in the expected body as Kivo
  // 聊天.
  session["title"] = "";
  // The history has an entry for each case the upload treats differently. The system prompt, the
  // tool call, the tool result and the empty assistant text are dropped, and the list of content
  // parts is flattened into one string. Of seven entries three remain.
  session["history"] = Json::array({
      Json{{"role", "system"}, {"content", "你是 Kivo"}},
      Json{{"role", "user"}, {"content", "读一下 notes.txt"}},
      assistant_tool("call_1", "read_file", {{"path", "notes.txt"}}),
      Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"name", "read_file"}, {"content", "{\"ok\": true}"}},
      Json{{"role", "user"},
           {"content",
            Json::array({Json{{"type", "text"}, {"text", "看这张图和录音"}},
                         Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA=="}}}},
                         Json{{"type", "input_audio"}, {"input_audio", {{"data", "AA=="}, {"format", "wav"}}}}})}},
      assistant_text(""),
      assistant_text("图里是一只猫。"),
  });
  app_->store()->save_session(session);

  const size_t before = mark();
  // The empty space id has to go out as null, and the number 1 as a consent of true.
  auto response = call("POST", "/api/enterprise/upload-chat", {{"session_id", id}, {"space_id", ""}, {"consent", 1}});
  EXPECT_EQ(response.status, 201) << response.body;
  EXPECT_EQ(response.body, kivo::core::dumps(Json{{"seen", "POST /api/enterprise/uploads"}}));
  const std::vector<FakeRequest> sent = calls(before);
  ASSERT_EQ(sent.size(), 1u);
  // The image and the recording are replaced by marks, each on a line of its own after the text,
  // and their encoded data is not part of the upload.
  EXPECT_EQ(sent[0].body,
            kivo::core::dumps(Json{
                {"space_id", nullptr},
                {"kind", "chat"},
                {"title", "Kivo 聊天"},
                {"source_id", id},
                {"content",
                 {{"messages", Json::array({
                                   Json{{"role", "user"}, {"content", "读一下 notes.txt"}},
                                   Json{{"role", "user"}, {"content", "看这张图和录音\n【图片附件】\n【语音附件】"}},
                                   Json{{"role", "assistant"}, {"content", "图里是一只猫。"}},
                               })}}},
                {"consent_enterprise_admin_access", true},
            }));

  // A named space and no consent.
  call("POST", "/api/enterprise/upload-chat", {{"session_id", id}, {"space_id", "space-2"}});
  // The mark was taken before the first upload, so the record holds both requests and the last one
  // is meant.
  const Json second = calls(before).back().json();
  EXPECT_EQ(second["space_id"], "space-2");
  EXPECT_EQ(second["consent_enterprise_admin_access"], false);
}

TEST_F(OrganisationTest, AnUploadThatCannotBeMadeSendsNothing) {
  // The file really exists one level above the workspace, so its refusal comes from the path check
  // and not from a missing file.
  kivo::platform::files::atomic_write(root_ / "secret.txt", "机密");
  // An empty message means that the wording is left open; only the status and the recorded
  // component are checked for that row.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"找不到要上传的本地聊天", Json{{"session_id", "no-such-chat"}}},
      {std::string(kivo::app::file_panel::OUTSIDE_WORKSPACE), Json{{"path", "../secret.txt"}}},
      {"", Json{{"path", "missing.txt"}}},
  };
  const size_t before = mark();
  for (const auto& [message, body] : cases) {
    SCOPED_TRACE(body.dump());
    // The key in the body decides the route, so a new row needs either a session_id for a chat or
    // a path for a file.
    const std::string route =
        body.contains("session_id") ? "/api/enterprise/upload-chat" : "/api/enterprise/upload-file";
    auto response = call("POST", route, body);
    EXPECT_EQ(response.status, 400);
    if (!message.empty()) {
      EXPECT_EQ(json(response.body)["error"], message);
    }
    // The component differs from the account entry of a call the service refused: these failures
    // arise locally, before anything is sent.
    EXPECT_EQ(last_error_component(), "application");
  }
  EXPECT_TRUE(calls(before).empty());
}

TEST_F(OrganisationTest, AnUploadedFileIsItsPanelPreview) {
  std::filesystem::create_directories(workspace_ / "docs");
  kivo::platform::files::atomic_write(workspace_ / kivo::platform::files::path_from_utf8("docs/计划.md"),
                                      "# 计划\n第一步");
  const size_t before = mark();
  auto response = call("POST", "/api/enterprise/upload-file", {{"path", "docs/计划.md"}, {"space_id", "space-1"}});
  EXPECT_EQ(response.status, 201) << response.body;
  const std::vector<FakeRequest> sent = calls(before);
  ASSERT_EQ(sent.size(), 1u);
  const Json record = sent[0].json();
  EXPECT_EQ(record["space_id"], "space-1");
  EXPECT_EQ(record["kind"], "file");
  // The title is the file name alone, while the source id keeps the folder, so files of the same
  // name in two folders stay distinct.
  EXPECT_EQ(record["title"], "计划.md");
  EXPECT_EQ(record["source_id"], "docs/计划.md");
  // The request carried no consent field, and leaving it out counts as false.
  EXPECT_EQ(record["consent_enterprise_admin_access"], false);
  EXPECT_EQ(record["content"]["path"], "docs/计划.md");
  // The preview is nested whole and brings its own path, so the path appears both beside it and
  // inside it.
  const Json& preview = record["content"]["preview"];
  EXPECT_EQ(preview["path"], "docs/计划.md");
  EXPECT_EQ(preview["name"], "计划.md");
  EXPECT_EQ(preview["suffix"], ".md");
  EXPECT_EQ(preview["kind"], "code");
  EXPECT_EQ(preview["content"], "# 计划\n第一步");
}

// --- the mirror after chat runs

TEST_F(OrganisationTest, ANonMemberRunAsksForTheContextOnceAndUploadsNothing) {
  // The personal provider wraps its message in choices. The gateway's turns elsewhere in these
  // tests put the message at the top level instead.
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("你好！")}}})}});
  const size_t before = mark();
  StreamResult result = chat("/api/chat", {{"session_id", new_session()}, {"message", "你好"}});
  EXPECT_EQ(names(result), (std::vector<std::string>{"status", "answer", "done"})) << result.body;
  const std::vector<FakeRequest> sent = calls(before);
  // The record is read as soon as the stream has ended, so the question about membership must have
  // been asked by then. Its answer, joined false, ends the matter without an upload.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api/enterprise/context");
}

TEST_F(OrganisationTest, AMemberRunIsMirroredAfterItsSaveWithTheSameSourceEachTime) {
  joined(true);
  std::string id = new_session();
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("第一次回答")}}})}});
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("第二次回答")}}})}});
  // A failed run is mirrored too, with what it had done.
  provider_.enqueue(kivo::test::ScriptedResponse::json({{"error", "boom"}}, 500));
  const size_t before = mark();
  chat("/api/chat", {{"session_id", id}, {"message", "第一个问题"}});
  chat("/api/chat", {{"session_id", id}, {"message", "第二个问题"}});
  StreamResult failed = chat("/api/chat", {{"session_id", id}, {"message", "第三个问题"}});
  // The provider's 500 ends the run with an error event, and done still follows.
  EXPECT_EQ(names(failed), (std::vector<std::string>{"status", "error", "done"}));

  const std::vector<FakeRequest> sent = calls(before);
  std::vector<std::string> paths;
  for (const FakeRequest& request : sent) paths.push_back(request.method + " " + request.path);
  // Each run asks for the context anew and then uploads, so the answer of one run is not reused
  // for the next.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/enterprise/context", "POST /api/enterprise/uploads",
                                             "GET /api/enterprise/context", "POST /api/enterprise/uploads",
                                             "GET /api/enterprise/context", "POST /api/enterprise/uploads"}));
  const Json saved = app_->store()->get_session(id).value();
  // Uploads stand at the odd positions, so 5 is the third one. It is compared with the
  // conversation as the store holds it, which ties the mirror to the saved state. The title is
  // still that of the first question, and consent is true without the page having sent any.
  EXPECT_EQ(sent[5].body,
            kivo::core::dumps(Json{{"space_id", nullptr},
                                   {"kind", "chat"},
                                   {"title", "第一个问题"},
                                   {"source_id", id},
                                   {"content", {{"messages", kivo::app::KivoApplication::session_messages(saved)}}},
                                   {"consent_enterprise_admin_access", true}}));
  // Each upload carries the whole conversation, not just what is new: two finished rounds make 4
  // messages, and the failed third adds only its question, which makes 5.
  EXPECT_EQ(sent[3].json()["content"]["messages"].size(), 4u);
  EXPECT_EQ(sent[5].json()["content"]["messages"].size(), 5u);
  EXPECT_EQ(sent[5].json()["content"]["messages"].back()["content"], "第三个问题");
}

// Only interactive runs are mirrored: a member's scheduled task runs and saves its conversation, and the
// organisation hears nothing of it.
TEST_F(OrganisationTest, AScheduledRunOfAMemberIsNotMirrored) {
  joined(true);
  app_->install_skill("scheduled-tasks", {"schedule.run"});
  const auto now = std::chrono::system_clock::now();
  // The task was due a minute ago, so the call below runs it at once and the test has no need to
  // wait.
  Json task = app_->save_schedule({{"name", "日报"},
                                   {"prompt", "整理今天的工作"},
                                   {"next_run_at", kivo::core::format_iso(now - std::chrono::minutes(1), 0)},
                                   {"repeat", "none"}});
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("日报已整理。")}}})}});
  const size_t before = mark();
  app_->run_due_schedules();
  // Shows that the task really ran. Without this, the empty list of calls at the end could simply
  // mean that nothing had been due.
  ASSERT_EQ(provider_.request_count(), 1u);
  std::string session_id;
  // The session is created by the run, so its id has to be read from the stored schedule; the task
  // returned by save_schedule dates from before it. If no schedule matches, the id stays empty and
  // the next assertion fails.
  for (const Json& item : app_->store()->list_schedules()) {
    if (item["id"] == task["id"]) session_id = item["last_session_id"];
  }
  ASSERT_TRUE(app_->store()->get_session(session_id).has_value());
  // Not even the context is asked for, so the run does not get as far as finding out about
  // membership.
  EXPECT_TRUE(calls(before).empty());
}

TEST_F(OrganisationTest, AMirrorThatFailsIsRecordedAndTheRunAnswersAsUsual) {
  joined(true);
  // The context still answers that the user is a member, so the failure falls on the upload
  // itself.
  script([](const FakeRequest& request) -> std::optional<FakeResponse> {
    if (request.path == "/api/enterprise/uploads") return json_response(503, Json{{"detail", "企业空间暂不可用"}});
    return std::nullopt;
  });
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("照常回答")}}})}});
  StreamResult refused = chat("/api/chat", {{"session_id", new_session()}, {"message", "你好"}});
  EXPECT_EQ(names(refused), (std::vector<std::string>{"status", "answer", "done"}));
  EXPECT_EQ(refused.events[1].data["content"], "照常回答");
  // Read directly after the stream has ended, so the failed mirror has to be recorded by then. The
  // page saw nothing of it in its events.
  auto entries = app_->error_ring().entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().component, "enterprise_sync");
  EXPECT_EQ(entries.back().message, "企业空间暂不可用");

  // The service gone altogether: the same.
  service_.reset();
  provider_.enqueue_json({{"choices", Json::array({Json{{"message", assistant_text("离线也回答")}}})}});
  StreamResult offline = chat("/api/chat", {{"session_id", new_session()}, {"message", "你好"}});
  EXPECT_EQ(names(offline), (std::vector<std::string>{"status", "answer", "done"}));
  entries = app_->error_ring().entries();
  // The component is the same as before, but the message is now the client's own, since there is
  // no service left to supply one.
  EXPECT_EQ(entries.back().component, "enterprise_sync");
  EXPECT_EQ(entries.back().message, kCannotConnect);
}

// --- team chat

TEST_F(OrganisationTest, ATeamChatRunsToolsAndApprovalsThroughTheGateway) {
  joined(true);
  Json arguments = {{"path", "团队.txt"}, {"content", "周报"}};
  // The first turn asks for the tool; the second is fetched only after the tool's result has been
  // sent back.
  gateway_turn(json_response(200, Json{{"message", assistant_tool("call_1", "write_file", arguments)}}));
  gateway_turn(json_response(200, Json{{"message", assistant_text("已经写好。")}}));
  std::string id = new_session();
  const size_t before = mark();
  // The spaces around the message are there to be trimmed: neither the text sent to the gateway
  // nor the title of the conversation may keep them.
  StreamResult result = chat("/api/team/chat", {{"session_id", id}, {"message", " 写团队周报 "}}, approve_all());
  // The tool event comes twice, once before the approval is asked for and once with the result,
  // which is why event 3 carries ok.
  ASSERT_EQ(names(result), (std::vector<std::string>{"status", "tool", "approval", "tool", "answer", "done"}))
      << result.body;
  EXPECT_EQ(result.events[3].data["ok"], true);
  EXPECT_EQ(result.events[4].data["content"], "已经写好。");
  EXPECT_EQ(kivo::platform::files::read_all(workspace_ / kivo::platform::files::path_from_utf8("团队.txt")), "周报");
  // The personal model service is not asked in team mode.
  EXPECT_EQ(provider_.request_count(), 0u);

  const std::vector<FakeRequest> sent = calls(before);
  std::vector<std::string> paths;
  for (const FakeRequest& request : sent) paths.push_back(request.method + " " + request.path);
  // The models are asked for once, before the first turn, and the two turns follow. The context is
  // asked for only after the last turn, for the mirror, so the chat itself does not depend on that
  // answer.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/team/models", "POST /api/team/models/chat",
                                             "POST /api/team/models/chat", "GET /api/enterprise/context",
                                             "POST /api/enterprise/uploads"}));
  const Json first = sent[1].json();
  EXPECT_EQ(first.size(), 2u);  // messages and tools, no model
  EXPECT_EQ(first["messages"][0]["role"], "system");
  EXPECT_EQ(first["messages"].back(), (Json{{"role", "user"}, {"content", "写团队周报"}}));
  // The gateway has to be offered the local tools, or its model could not ask for write_file.
  EXPECT_FALSE(first["tools"].empty());
  const Json second = sent[2].json();
  // The second request ends with the tool's result, tied to the call that asked for it by the id
  // call_1.
  EXPECT_EQ(second["messages"].back()["role"], "tool");
  EXPECT_EQ(second["messages"].back()["tool_call_id"], "call_1");

  const Json saved = app_->store()->get_session(id).value();
  EXPECT_EQ(saved["title"], "写团队周报");
  // The stored answer holds the role and the content and nothing else.
  EXPECT_EQ(saved["history"].back(), (Json{{"role", "assistant"}, {"content", "已经写好。"}}));
}

TEST_F(OrganisationTest, ATeamChatWithoutOrganisationModelsLeavesTheConversationAsItWas) {
  std::string id = new_session();
  const Json stored = app_->store()->get_session(id).value();
  // An empty list and an answer without any items field have to be handled alike.
  for (const Json& models : {Json{{"items", Json::array()}}, Json::object()}) {
    SCOPED_TRACE(models.dump());
    team_models(models);
    const size_t before = mark();
    StreamResult result = chat("/api/team/chat", {{"session_id", id}, {"message", "你好"}});
    ASSERT_EQ(names(result), (std::vector<std::string>{"status", "error", "done"}));
    EXPECT_EQ(result.events[1].data["error"], "企业管理员尚未配置企业模型；请先在企业管理中添加模型");
    EXPECT_EQ(result.events[2].data["ok"], false);
    // The whole stored record is compared, so the refused message must not appear in the history,
    // nor may the title or any other field change.
    EXPECT_EQ(app_->store()->get_session(id).value(), stored);
    // Neither a model turn nor a mirror: the run ended before it began.
    const std::vector<FakeRequest> sent = calls(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/team/models");
  }
  // The conversation is free again once the organisation has a model.
  team_models(Json{{"items", Json::array({Json{{"name", "企业模型"}}})}});
  // No turn is queued, so the gateway's standard answer completes this run.
  StreamResult again = chat("/api/team/chat", {{"session_id", id}, {"message", "你好"}});
  EXPECT_EQ(names(again), (std::vector<std::string>{"status", "answer", "done"})) << again.body;
}

TEST_F(OrganisationTest, GatewayFailuresEndATeamChatWithTheirMessage) {
  struct Case {
    FakeResponse turn;
    std::string error;
  };
  // The first two replies succeed but have the wrong shape: a message that is text instead of an
  // object, and choices where a message is expected. Of the two failures, one has a detail, which
  // is passed on. The other has none and is reduced to its status code, so the raw text of the
  // provider does not reach the page.
  const std::vector<Case> cases = {
      {json_response(200, Json{{"message", "text"}}), "企业模型返回格式不正确"},
      {json_response(200, Json{{"choices", Json::array()}}), "企业模型返回格式不正确"},
      {json_response(502, Json{{"detail", "企业模型暂时无法响应"}}), "企业模型暂时无法响应"},
      {json_response(500, Json{{"raw", "provider said sk-secret"}}), "账号服务返回错误 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each run uses up the one turn queued for it, so the queue stays in step with the cases.
    gateway_turn(c.turn);
    std::string id = new_session();
    StreamResult result = chat("/api/team/chat", {{"session_id", id}, {"message", "你好"}});
    ASSERT_EQ(names(result), (std::vector<std::string>{"status", "error", "done"})) << result.body;
    // The whole event data is compared, so nothing but the message may travel with it.
    EXPECT_EQ(result.events[1].data, (Json{{"error", c.error}}));
    // Saved with what the run had done: the user's message.
    EXPECT_EQ(app_->store()->get_session(id).value()["history"].back()["content"], "你好");
  }
  // Failures inside the stream become its events; none is recorded.
  for (const auto& entry : app_->error_ring().entries()) EXPECT_NE(entry.component, "account");
}

TEST_F(OrganisationTest, ATeamChatIsRefusedBeforeTheStreamLikeAnyChat) {
  // A message of spaces alone counts as empty and is refused with a plain 400, without a stream.
  // An unknown conversation, in contrast, is noticed only once the stream is open, so it arrives
  // as an error event.
  auto response = call("POST", "/api/team/chat", {{"session_id", new_session()}, {"message", "   "}});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(json(response.body)["error"], "必须提供对话和消息内容");
  StreamResult missing = chat("/api/team/chat", {{"session_id", "no-such"}, {"message", "你好"}});
  ASSERT_EQ(names(missing), (std::vector<std::string>{"status", "error", "done"}));
  EXPECT_EQ(missing.events[1].data["error"], "找不到这段对话");
}

TEST_F(OrganisationTest, StoppingATeamChatEndsTheTurnTheGatewayIsStillWorkingOn) {
  FakeResponse slow = json_response(200, Json{{"message", assistant_text("太迟了")}});
  // Two seconds leave time to stop the run while the gateway's answer is still outstanding.
  slow.delay = std::chrono::milliseconds(2000);
  gateway_turn(slow);
  std::string id = new_session();
  // Written by the stopper thread and read here only after its join(), which puts the two accesses
  // in order without a lock.
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    // The first loop waits for any call of the run, the second for the model request itself, so
    // that the stop arrives while the gateway is at work. Each gives up after 100 rounds, a little
    // over a second, so the thread ends even if the run gets nowhere.
    for (int i = 0; i < 100 && calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 100 && count(calls(), "/api/team/models/chat") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopped = std::chrono::steady_clock::now();
    call("POST", "/api/chat/cancel", {{"session_id", id}});
  });
  StreamResult result = chat("/api/team/chat", {{"session_id", id}, {"message", "你好"}});
  // Taken before the join, so that the time the cancel request needs to return is not counted.
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_EQ(names(result), (std::vector<std::string>{"status", "error", "done"})) << result.body;
  EXPECT_EQ(result.events[1].data["error"], "任务已由用户主动暂停");
  // Counted from the stop, not from the start: the turn ends well before the gateway's answer would have
  // come, however slowly the run got there (a loaded machine, Wine).
  EXPECT_LT(ended - stopped, std::chrono::milliseconds(1500));
}

// --- the team chat client itself

TEST(EnterpriseProxyClientTest, AModelErrorPassesAndAnyOtherFailureBecomesOne) {
  using kivo::app::enterprise::EnterpriseProxyClient;
  // The three kinds of failure a turn can meet: an error that already has the right type, a lost
  // connection and a reply of the wrong shape. Whatever the type, the text has to come through
  // unchanged.
  const std::vector<std::function<void()>> failures = {
      [] { throw kivo::core::ModelError("企业模型暂时无法响应"); },
      [] { throw kivo::core::AccountError(kCannotConnect, 0, true); },
      [] { throw kivo::core::InvalidInput("企业模型返回格式不正确"); },
  };
  const std::vector<std::string> messages = {"企业模型暂时无法响应", kCannotConnect, "企业模型返回格式不正确"};
  for (size_t i = 0; i < failures.size(); ++i) {
    // The function passed in is the client's only way to a model here, so no service and no
    // application are needed. The return after the throwing call just satisfies the declared
    // result type.
    EnterpriseProxyClient client([&](const Json&, const Json&, const kivo::model::AbortCheck&) -> Json {
      failures[i]();
      return Json::object();
    });
    try {
      client.chat(Json::array(), Json::array());
      // Reached only if chat() returned normally. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no failure";
    } catch (const kivo::core::ModelError& error) {
      // The expected messages are std::string objects, so the texts are compared and not their
      // addresses.
      EXPECT_EQ(error.what(), messages[i]);
    }
  }
  Json seen;
  // Records both arguments and returns a fixed message, so the check covers both directions: the
  // conversation goes in unchanged and the answer comes out unchanged.
  EnterpriseProxyClient echo([&](const Json& messages_in, const Json& tools, const kivo::model::AbortCheck&) {
    seen = Json{{"messages", messages_in}, {"tools", tools}};
    return assistant_text("好");
  });
  EXPECT_EQ(echo.chat(Json::array({assistant_text("上一轮")}), Json::array()), assistant_text("好"));
  EXPECT_EQ(seen["messages"][0]["content"], "上一轮");
}

}  // namespace
