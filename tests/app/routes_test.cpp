// The settings, conversation, catalog and export routes through the real local API.
#include <gtest/gtest.h>

#include "account/account_client.hpp"
#include "app/served_app_fixture.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;

namespace {

// Starts each test signed out by clearing the sign-in flag in the constructor, which gtest runs
// before SetUp. The tests then sign in themselves, through the account routes or with
// sign_in(*app_), so one test can check a route's refusal first and its normal answer afterwards.
class RoutesTest : public kivo::testing::ServedAppFixture {
 protected:
  RoutesTest() { sign_in_at_start_ = false; }
};

}  // namespace

// Follows one account through its whole life, so the steps depend on each other: the username
// refused at first is registered next, then taken, then used to log in again.
TEST_F(RoutesTest, RegisterSignInAndWorkWithConversations) {
  // Signed out, the status route answers 401 while the account route still answers 200 and says
  // that nobody is signed in.
  EXPECT_EQ(call("GET", "/api/status").status, 401);
  auto account = call("GET", "/api/account");
  ASSERT_EQ(account.status, 200);
  EXPECT_EQ(json(account)["authenticated"], false);

  // Both acceptance members are missing, so the answer is 400 and not retryable. No account is
  // left behind, because the same username registers with 201 right after.
  auto refused = call("POST", "/api/account/register",
                      {{"username", "li_lei"}, {"password", "long-enough-pw"}, {"display_name", "李雷"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json(refused)["retryable"], false);
  // Acceptance need not be a JSON boolean: the number 1 and the string "yes" both count as
  // agreement here.
  auto registered = call("POST", "/api/account/register",
                         {{"username", "li_lei"},
                          {"password", "long-enough-pw"},
                          {"display_name", "李雷"},
                          {"accepted_user_agreement", 1},
                          {"accepted_privacy_policy", "yes"}});
  ASSERT_EQ(registered.status, 201) << registered.body;
  EXPECT_EQ(json(registered)["user"]["display_name"], "李雷");
  auto taken = call("POST", "/api/account/register",
                    {{"username", "li_lei"},
                     {"password", "long-enough-pw"},
                     {"accepted_user_agreement", true},
                     {"accepted_privacy_policy", true}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(app_->error_ring().entries().back().component, "account");

  // No login request comes before this one. Registration itself signed the app in, which turns the
  // earlier 401 into 200.
  auto status = call("GET", "/api/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(json(status)["version"], "5.0.2");

  auto created = call("POST", "/api/sessions");
  ASSERT_EQ(created.status, 201);
  std::string id = json(created)["id"];
  EXPECT_EQ(json(created)["title"], "新对话");
  auto listed = json(call("GET", "/api/sessions"));
  ASSERT_EQ(listed["sessions"].size(), 1u);
  auto detail = call("GET", "/api/sessions/" + id);
  EXPECT_EQ(json(detail)["messages"], Json::array());
  // The id has the form of a real one, 32 hexadecimal digits, but belongs to no conversation.
  auto absent = call("GET", "/api/sessions/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(json(absent)["error"], "找不到这段对话");
  EXPECT_EQ(json(call("DELETE", "/api/sessions/" + id))["ok"], true);
  // Deleting the same conversation twice is answered, not treated as an error body: the second
  // answer says false because nothing was left to delete.
  EXPECT_EQ(json(call("DELETE", "/api/sessions/" + id))["ok"], false);

  auto logout = call("POST", "/api/account/logout");
  EXPECT_EQ(json(logout)["authenticated"], false);
  EXPECT_EQ(call("GET", "/api/sessions").status, 401);
  auto bad_login = call("POST", "/api/account/login", {{"username", "li_lei"}, {"password", "wrong-password"}});
  EXPECT_EQ(bad_login.status, 401);
  EXPECT_EQ(json(bad_login)["reauth_required"], true);
  auto login = call("POST", "/api/account/login", {{"username", "li_lei"}, {"password", "long-enough-pw"}});
  EXPECT_EQ(login.status, 200);
  // The only conversation was deleted before the logout, so signing in again must not bring it
  // back.
  EXPECT_EQ(json(call("GET", "/api/sessions"))["sessions"].size(), 0u);
}

TEST_F(RoutesTest, SettingsCatalogExportAndModelRoutes) {
  sign_in(*app_);
  auto settings = json(call("GET", "/api/settings"));
  EXPECT_EQ(settings["provider_id"], "openai");
  EXPECT_FALSE(settings.contains("api_key"));

  auto bad = call("POST", "/api/settings", {{"read_policy", "sometimes"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json(bad)["error"], "权限设置无效：read_policy");

  // Has to run before the settings are saved below: with no key stored the route refuses with 400,
  // whereas later the same request reaches the provider.
  auto no_key = call("POST", "/api/test-model");
  EXPECT_EQ(no_key.status, 400);
  EXPECT_EQ(json(no_key)["error"], "请先打开设置并填写模型 API 密钥。");
  EXPECT_EQ(json(call("POST", "/api/workspace/select", {{"current", ""}}))["error"],
            "当前运行方式不支持文件夹选择器，请手动填写完整路径");

  kivo::test::FakeProvider provider;
  // Replies are used up in the order they are queued, so they must match the requests below: the
  // model test, the discovery, then the failing model test.
  provider.enqueue_json(
      {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "Kivo 连接成功"}}}}})}});
  // Queued as b-model, a-model but expected back with a-model first, so the route must order the
  // list itself.
  provider.enqueue_json({{"data", Json::array({{{"id", "b-model"}}, {{"id", "a-model"}}})}});
  // The error body repeats the key saved below, which gives the later search for it in the answer
  // something to find if the text were passed on.
  provider.enqueue_json({{"error", "sk-secret leaked"}}, 500);
  auto saved =
      call("POST", "/api/settings", {{"base_url", provider.url("/v1")}, {"api_key", "sk-secret"}, {"model", "m"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json(saved)["key_configured"], true);
  auto tested = json(call("POST", "/api/test-model"));
  EXPECT_EQ(tested, (Json{{"ok", true}, {"message", "Kivo 连接成功"}}));
  auto models = json(call("POST", "/api/models/discover"));
  ASSERT_EQ(models["models"].size(), 2u);
  EXPECT_EQ(models["models"][0]["id"], "a-model");
  // Takes the third queued reply. The provider's 500 becomes a 502 for the page, and its body is
  // not repeated with the key in it.
  auto failed = call("POST", "/api/test-model");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body.find("sk-secret"), std::string::npos);
  EXPECT_EQ(app_->error_ring().entries().back().component, "model");

  auto catalog = json(call("GET", "/api/models/catalog"));
  EXPECT_EQ(catalog["providers"].back()["id"], "custom");
  // The key is stored by now, so its absence from the export is a real check.
  auto exported = call("GET", "/api/account/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.body.find("sk-secret"), std::string::npos);
}

TEST_F(RoutesTest, DiagnosticsDevicesAndLegalAcceptanceRoutes) {
  // Signed out: the account client refuses before sending, and the failure itself is recorded.
  auto refused = call("POST", "/api/account/diagnostics");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json(refused)["error"], "请先登录后再上传诊断信息");
  EXPECT_EQ(app_->error_ring().entries().back().component, "account");
  EXPECT_EQ(json(call("POST", "/api/account/devices/revoke-others"))["error"], "请先登录");

  sign_in(*app_);
  // The message mixes a bearer value, a token and a home path. The checks below expect the bearer
  // value gone and the path shortened to $HOME.
  app_->record_error("model", "调用失败 Bearer abc.def token=xyz /home/li/secret");
  // The page shows what an upload would send before the user decides; showing it sends nothing.
  auto preview = call("GET", "/api/account/diagnostics/preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  auto report = json(preview);
  EXPECT_EQ(report["privacy"]["user_initiated"], true);
  std::string last_error = report["recent_errors"].back()["message"];
  EXPECT_EQ(last_error.find("abc.def"), std::string::npos) << last_error;
  EXPECT_NE(last_error.find("$HOME"), std::string::npos) << last_error;
  std::string user_id = app_->account().user()["id"];
  // Counted in the service's own store: the preview leaves the count at 0, and the upload below
  // raises it to 1.
  EXPECT_EQ(service_->service().store().diagnostics.count_for_user(user_id), 0);
  auto uploaded = call("POST", "/api/account/diagnostics");
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  EXPECT_EQ(service_->service().store().diagnostics.count_for_user(user_id), 1);

  auto devices = json(call("GET", "/api/account/devices"));
  EXPECT_EQ(devices["current_session_id"], app_->account().session_id());
  auto accepted = call("POST", "/api/account/legal/accept");
  ASSERT_EQ(accepted.status, 200);
  EXPECT_EQ(json(accepted)["user"]["legal_version"], "5.0-2026-08-01");
}
