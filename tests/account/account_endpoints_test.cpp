// Devices, legal acceptance, key binding and the diagnostics upload against the real account service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "account/account_client.hpp"
#include "account/real_service_fixture.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"
#include "platform/files.hpp"
#include "support/environment.hpp"

using kivo::account::AccountClient;
using kivo::core::Json;

namespace {

// Every client keeps its state in a folder under root_, so two folders act as two devices of one
// user, and opening a folder again acts as a restart of the program.
class AccountEndpointsTest : public kivo::testing::RealAccountServiceTest {
 protected:
  std::unique_ptr<AccountClient> client(const std::string& folder) {
    return std::make_unique<AccountClient>(root_ / folder);
  }
  // Gives the text of the AccountError, or "" when the call succeeds. Another kind of exception is
  // not caught and fails the test.
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
      return "";
    } catch (const kivo::core::AccountError& error) {
      return error.what();
    }
  }
};

}  // namespace

TEST_F(AccountEndpointsTest, SignedOutCallsAreRefusedBeforeAnythingIsSent) {
  auto account = client("a");
  EXPECT_EQ(failure([&] { account->list_devices(); }), "请先登录");
  EXPECT_EQ(failure([&] { account->revoke_other_devices(); }), "请先登录");
  EXPECT_EQ(failure([&] { account->accept_legal_documents(); }), "请先登录");
  EXPECT_EQ(failure([&] { account->upload_diagnostic(Json::object()); }), "请先登录后再上传诊断信息");
  // Key binding is the exception among these calls: signed out, it returns an empty object instead
  // of throwing.
  EXPECT_EQ(account->report_key_binding("openai", "m", "sk-1"), Json::object());
}

TEST_F(AccountEndpointsTest, DevicesLegalAcceptanceAndKeyBinding) {
  auto laptop = client("laptop");
  laptop->register_("wang_wu", "a-long-password", "王五", true, true, false);
  auto desktop = client("desktop");
  desktop->login("wang_wu", "a-long-password");

  Json devices = laptop->list_devices();
  EXPECT_EQ(devices["current_session_id"], laptop->session_id());
  // One session comes from the registration on the laptop and one from the login on the desktop.
  EXPECT_EQ(devices["items"].size(), 2u);

  Json accepted = laptop->accept_legal_documents();
  EXPECT_EQ(accepted["user"]["accepted_enterprise_data_notice"], true);
  // The new record is in account.json at once: a fresh client on the same folder sees it.
  auto reopened = client("laptop");
  EXPECT_EQ(reopened->user()["accepted_enterprise_data_notice"], true);

  // An empty provider id is stored as "custom", and the fingerprint the service keeps is the
  // SHA-256 of the key text "abc".
  laptop->report_key_binding("", "m", "abc");
  std::string user_id = laptop->user()["id"];
  auto bindings = service_->service().store().key_bindings.for_user(user_id);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].provider_id, "custom");
  EXPECT_EQ(bindings[0].key_fingerprint, kivo::core::sha256_hex("abc"));

  // The laptop makes the call, so its own session survives and the two sessions become one.
  laptop->revoke_other_devices();
  EXPECT_EQ(laptop->list_devices()["items"].size(), 1u);
  // The desktop's sign-in is gone: its next authenticated call fails and it forgets the sign-in.
  EXPECT_FALSE(failure([&] { desktop->list_devices(); }).empty());
  EXPECT_FALSE(desktop->authenticated());
}

TEST_F(AccountEndpointsTest, ADiagnosticReportIsStoredForTheSignedInUser) {
  auto account = client("diag");
  account->register_("zhao_liu", "a-long-password", "赵六", true, true, true);
  Json answer = account->upload_diagnostic({{"privacy", {{"user_initiated", true}}}, {"recent_errors", Json::array()}});
  EXPECT_EQ(answer["ok"], true);
  std::string user_id = account->user()["id"];
  // Counted in the service's store, so an answer of ok without a stored report would still fail
  // the test.
  EXPECT_EQ(service_->service().store().diagnostics.count_for_user(user_id), 1);
}
