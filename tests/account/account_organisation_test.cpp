// The organisation's endpoint families of the account client against a scriptable service: what each
// operation sends, the upload record, the team path rule and the model gateway's renewals and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "account/account_test_support.hpp"
#include "core/http_client.hpp"

namespace kivo::account::testing {
namespace {

using core::Json;

constexpr const char* kModelMessage = R"({"role": "assistant", "content": "团队模型的回答"})";

// Signs in and renews with fresh tokens; answers every other call with what it was asked.
FakeResponse organisation_service(const FakeRequest& request) {
  if (request.path == "/api/auth/login" || request.path == "/api/auth/refresh")
    return json_response(200, sign_in_answer("access-" + std::to_string(request.body.size()), "refresh-1"));
  if (request.path == "/api/team/models/chat")
    return json_response(200, Json{{"message", Json::parse(kModelMessage)}, {"model", "org-model"}});
  return json_response(200, Json{{"seen", request.method + " " + request.path}});
}

std::vector<FakeRequest> after_sign_in(const FakeAccountService& service) {
  std::vector<FakeRequest> calls;
  for (const FakeRequest& request : service.requests())
    if (request.path.rfind("/api/auth/", 0) != 0) calls.push_back(request);
  return calls;
}

class AccountOrganisationTest : public AccountTest {};

TEST_F(AccountOrganisationTest, WithoutATokenNothingIsSent) {
  FakeAccountService service(organisation_service);
  auto client = client_at(service.base_url());
  // The enterprise family checks for a token itself (status 0); the team family finds none when it
  // asks for one (status 401).
  const std::vector<std::pair<std::function<void()>, int>> calls = {
      {[&] { client->enterprise_context(); }, 0},
      {[&] { client->enterprise_spaces(); }, 0},
      {[&] { client->enterprise_uploads(); }, 0},
      {[&] { client->upload_enterprise_content("chat", "t", Json::object()); }, 0},
      {[&] { client->team_bootstrap(); }, 401},
      {[&] { client->restore_team_member("42"); }, 401},
      {[&] { client->enterprise_model_chat(Json::array(), Json::array()); }, 401},
  };
  for (const auto& [call, status] : calls) expect_account_error(call, "请先登录", status);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountOrganisationTest, EveryTeamOperationSendsItsMethodPathAndBody) {
  FakeAccountService service(organisation_service);
  auto client = signed_in_client(service);
  const Json body = {{"title", "季度计划"}, {"owner", "爱丽丝"}};
  struct Case {
    std::function<Json()> call;
    std::string method;
    std::string path;
    std::optional<Json> sent;  // nullopt: no body at all
  };
  const std::vector<Case> cases = {
      {[&] { return client->team_bootstrap(); }, "GET", "/api/team/bootstrap", std::nullopt},
      {[&] { return client->team_members(); }, "GET", "/api/team/members", std::nullopt},
      {[&] { return client->create_team_member(body); }, "POST", "/api/team/members", body},
      {[&] { return client->recycle_team_member("42"); }, "DELETE", "/api/team/members/42", std::nullopt},
      {[&] { return client->restore_team_member("42"); }, "POST", "/api/team/members/42/restore", Json::object()},
      {[&] { return client->purge_team_member("42"); }, "DELETE", "/api/team/members/42/purge", std::nullopt},
      {[&] { return client->team_projects(); }, "GET", "/api/team/projects", std::nullopt},
      {[&] { return client->team_brain(); }, "GET", "/api/team/brain", std::nullopt},
      {[&] { return client->propose_team_brain(body); }, "POST", "/api/team/brain", body},
      {[&] { return client->create_team_task(body); }, "POST", "/api/team/tasks", body},
      {[&] { return client->update_team_task("t-7", body); }, "PATCH", "/api/team/tasks/t-7", body},
      {[&] { return client->team_models(); }, "GET", "/api/team/models", std::nullopt},
      {[&] { return client->save_team_model(body); }, "POST", "/api/team/models", body},
      {[&] { return client->team_request("/api/team/agents/3", "PATCH", body); }, "PATCH", "/api/team/agents/3", body},
      {[&] { return client->team_request("/api/team/models/usage"); }, "GET", "/api/team/models/usage", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const size_t before = after_sign_in(service).size();
    // The answer comes back unread.
    EXPECT_EQ(c.call(), (Json{{"seen", c.method + " " + c.path}}));
    const std::vector<FakeRequest> calls = after_sign_in(service);
    ASSERT_EQ(calls.size(), before + 1);
    const FakeRequest& sent = calls.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + client->ensure_access_token());
    if (c.sent) {
      EXPECT_EQ(sent.body, core::dumps(*c.sent));
      EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
    } else {
      EXPECT_EQ(sent.body, "");
      EXPECT_EQ(sent.header("Content-Type"), "");
    }
  }
}

TEST_F(AccountOrganisationTest, TeamRequestsStayUnderTheTeamPrefix) {
  FakeAccountService service(organisation_service);
  auto client = signed_in_client(service);
  for (const std::string path :
       {"/api/account/devices", "/api/team", "/api/teams/x", "api/team/x", "/api/team/../auth/logout", "/api/team/./x",
        "/api/team/x/..", "/api/team/x?role=admin", "/api/team/x#y", ""}) {
    SCOPED_TRACE(path);
    expect_account_error([&] { client->team_request(path, "DELETE"); }, "企业接口地址无效");
  }
  EXPECT_TRUE(after_sign_in(service).empty());
  // An id that climbs out is refused the same way.
  expect_account_error([&] { client->recycle_team_member(".."); }, "企业接口地址无效");
  EXPECT_TRUE(after_sign_in(service).empty());
}

TEST_F(AccountOrganisationTest, TheUploadRecordHasItsMembersInOrderAndAnEmptySpaceAsNull) {
  FakeAccountService service(organisation_service);
  auto client = signed_in_client(service);
  const Json content = {{"messages", Json::array({Json{{"role", "user"}, {"content", "你好"}}})}};
  client->upload_enterprise_content("chat", "周会记录", content, "", false, "s-1");
  client->upload_enterprise_content("file", "a.txt", content, "space-9", true, "docs/a.txt");
  client->upload_enterprise_content("chat", "无来源", content);
  const std::vector<FakeRequest> calls = after_sign_in(service);
  ASSERT_EQ(calls.size(), 3u);
  for (const FakeRequest& call : calls) {
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/api/enterprise/uploads");
  }
  EXPECT_EQ(calls[0].body, R"({"space_id": null, "kind": "chat", "title": "周会记录", "source_id": "s-1", )"
                           R"("content": {"messages": [{"role": "user", "content": "你好"}]}, )"
                           R"("consent_enterprise_admin_access": false})");
  EXPECT_EQ(calls[1].json()["space_id"], "space-9");
  EXPECT_EQ(calls[1].json()["consent_enterprise_admin_access"], true);
  EXPECT_EQ(calls[1].json()["source_id"], "docs/a.txt");
  EXPECT_EQ(calls[2].json()["source_id"], "");
  EXPECT_TRUE(calls[2].json()["space_id"].is_null());
}

TEST_F(AccountOrganisationTest, AModelTurnSendsMessagesAndToolsAndReturnsTheMessage) {
  FakeAccountService service(organisation_service);
  auto client = signed_in_client(service);
  const Json messages =
      Json::array({Json{{"role", "system"}, {"content", "你是 Kivo"}}, Json{{"role", "user"}, {"content", "写周报"}}});
  const Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
  EXPECT_EQ(client->enterprise_model_chat(messages, tools), Json::parse(kModelMessage));
  const std::vector<FakeRequest> calls = after_sign_in(service);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/team/models/chat");
  // No model is named: the organisation decides which of its models answers.
  EXPECT_EQ(calls[0].body, core::dumps(Json{{"messages", messages}, {"tools", tools}}));
}

TEST_F(AccountOrganisationTest, AModelTurnRenewsBeforeExpiryAndOnceAfterA401) {
  std::atomic<int> chats{0};
  std::atomic<int> refused{1};
  FakeAccountService service([&](const FakeRequest& request) {
    if (request.path == "/api/auth/login") return json_response(200, sign_in_answer("a-login", "r-1", "u-1", 30));
    if (request.path == "/api/auth/refresh") return json_response(200, sign_in_answer("a-renewed", "r-2"));
    ++chats;
    if (refused-- > 0) return json_response(401, Json{{"detail", "登录已过期"}});
    return json_response(200, Json{{"message", Json::parse(kModelMessage)}});
  });
  auto client = signed_in_client(service);
  // The login's token expires within the margin, so the turn renews first; the service still refuses
  // once, which renews again and repeats the turn.
  EXPECT_EQ(client->enterprise_model_chat(Json::array(), Json::array()), Json::parse(kModelMessage));
  std::vector<std::string> paths;
  for (const FakeRequest& request : service.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/auth/login", "/api/auth/refresh", "/api/team/models/chat",
                                             "/api/auth/refresh", "/api/team/models/chat"}));

  // Refused twice: the second 401 is the failure, after one renewal only.
  refused = 2;
  const size_t before = service.requests().size();
  expect_account_error([&] { client->enterprise_model_chat(Json::array(), Json::array()); }, "登录已过期", 401);
  EXPECT_EQ(service.requests().size(), before + 3);
  EXPECT_EQ(service.count("/api/auth/refresh"), 3);
}

TEST_F(AccountOrganisationTest, AModelAnswerWithoutAMessageObjectIsRefused) {
  Json answer;
  FakeAccountService service([&](const FakeRequest& request) {
    if (request.path.rfind("/api/auth/", 0) == 0) return json_response(200, sign_in_answer("a", "r"));
    return json_response(200, answer);
  });
  auto client = signed_in_client(service);
  for (const Json& given : {Json{{"message", "text"}}, Json::object(), Json{{"message", nullptr}},
                            Json{{"message", Json::array({Json::parse(kModelMessage)})}}}) {
    SCOPED_TRACE(given.dump());
    answer = given;
    expect_account_error([&] { client->enterprise_model_chat(Json::array(), Json::array()); },
                         "企业模型返回格式不正确");
  }
}

TEST_F(AccountOrganisationTest, AModelTurnEndsWhenItsCallerStopsIt) {
  FakeAccountService service([](const FakeRequest& request) {
    if (request.path.rfind("/api/auth/", 0) == 0) return json_response(200, sign_in_answer("a", "r"));
    FakeResponse slow = json_response(200, Json{{"message", Json::parse(kModelMessage)}});
    slow.delay = std::chrono::milliseconds(1500);
    return slow;
  });
  auto client = signed_in_client(service);
  const auto start = std::chrono::steady_clock::now();
  auto stop_after = [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); };
  try {
    client->enterprise_model_chat(Json::array(), Json::array(), stop_after);
    ADD_FAILURE() << "the turn was not stopped";
  } catch (const core::HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), core::HttpFailure::Kind::Aborted);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace kivo::account::testing
