// Signing in and out through the local API against the real account service: with a data folder that
// refuses writes (the answer and the program's state agree, and the answer says what happened), and
// while the account is under attack from other addresses.
#include <gtest/gtest.h>

#include "account/read_only_folder.hpp"
#include "account_service/from_address.hpp"
#include "app/served_app_fixture.hpp"
#include "core/text.hpp"

using kivo::core::Json;

namespace {

// Tests start signed out and reach the program through its routes, while service_ is the account
// service behind it. The same credentials serve for registering and for later sign-ins.
class AccountRoutesTest : public kivo::testing::ServedAppFixture {
 protected:
  // Set in the constructor because googletest runs it before SetUp, where a fixture does its
  // starting work.
  AccountRoutesTest() { sign_in_at_start_ = false; }

  std::filesystem::path app_root() const { return root_ / "appdata"; }
  bool signed_in() { return call("GET", "/api/status").status == 200; }
  std::string error_of(const kivo::testing::RawResponse& response) {
    return json(response)["error"].get<std::string>();
  }

  const Json credentials_ = {{"username", "han_mei"}, {"password", "long-enough-pw"}};
  Json registration() const {
    Json body = credentials_;
    body["accepted_user_agreement"] = true;
    body["accepted_privacy_policy"] = true;
    return body;
  }
};

// The service knows the program's device from its earlier sign-in and spares it the account's lock.
TEST_F(AccountRoutesTest, TheProgramSignsInWhileWrongPasswordsForItsAccountComeFromElsewhere) {
  ASSERT_EQ(call("POST", "/api/account/register", registration()).status, 201);
  ASSERT_EQ(call("POST", "/api/account/logout").status, 200);
  int refused = 0;
  for (int a = 0; a < 6; ++a) {
    for (int i = 0; i < 5; ++i) {
      auto attempt =
          kivo::testing::post_from_address("127.0.0." + std::to_string(a + 2), service_->port(), "/api/auth/login",
                                           kivo::core::dumps(Json{{"username", "han_mei"}, {"password", "wrong pw"}}));
      if (attempt.status == 429) ++refused;
    }
  }
  // Shows that the service was refusing tries for this account; without that, the sign-in below
  // would prove nothing.
  EXPECT_GE(refused, 10);
  auto login = call("POST", "/api/account/login", credentials_);
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(signed_in());
}

TEST_F(AccountRoutesTest, ReadOnlyDataFolderRefusesSignInAndSignOutWithoutChangingEither) {
  {
    // Lasts to the end of the block, so the sign-in after it can write again. Where the folder
    // cannot be made read-only the test is skipped, as the requests would simply succeed.
    kivo::testing::ReadOnlyFolder read_only(app_root());
    if (!read_only.active()) GTEST_SKIP() << read_only.reason();
    auto registered = call("POST", "/api/account/register", registration());
    // The service has already made the account when saving the sign-in fails, so the message says
    // both. The later sign-ins with the same credentials rely on that account.
    EXPECT_EQ(registered.status, 400);
    EXPECT_TRUE(kivo::core::text::starts_with(error_of(registered), "账号已注册，但登录状态无法保存："))
        << registered.body;
    auto login = call("POST", "/api/account/login", credentials_);
    EXPECT_EQ(login.status, 400);
    EXPECT_TRUE(kivo::core::text::starts_with(error_of(login), "登录状态无法保存：")) << login.body;
    EXPECT_EQ(json(call("GET", "/api/account"))["authenticated"], false);
    EXPECT_FALSE(signed_in());
  }
  ASSERT_EQ(call("POST", "/api/account/login", credentials_).status, 200);
  const std::string saved = kivo::platform::files::read_all(app_root() / "account.json");
  {
    kivo::testing::ReadOnlyFolder read_only(app_root());
    // Asserted, not skipped: the same folder could be made read-only above.
    ASSERT_TRUE(read_only.active());
    auto logout = call("POST", "/api/account/logout");
    EXPECT_EQ(logout.status, 400);
    EXPECT_TRUE(kivo::core::text::starts_with(error_of(logout), "退出登录时无法更新本地账户文件：")) << logout.body;
    // A refused sign-out must leave both sides as they were: the program still signed in, and the
    // file the same byte for byte.
    EXPECT_TRUE(signed_in());
    EXPECT_EQ(kivo::platform::files::read_all(app_root() / "account.json"), saved);
  }
  EXPECT_EQ(json(call("POST", "/api/account/logout"))["authenticated"], false);
  EXPECT_FALSE(signed_in());
}

// account.json can be written but the account's own data folder cannot be made.
TEST_F(AccountRoutesTest, ASignInWhoseDataFolderCannotBeOpenedIsTakenBack) {
  // Made beforehand so that it alone can be read-only. The folder above it stays writable, so
  // account.json is saved and the failure comes only at the next step.
  std::filesystem::create_directories(app_root() / "accounts");
  kivo::testing::ReadOnlyFolder read_only(app_root() / "accounts");
  if (!read_only.active()) GTEST_SKIP() << read_only.reason();
  auto registered = call("POST", "/api/account/register", registration());
  EXPECT_EQ(registered.status, 400);
  const std::string message = error_of(registered);
  EXPECT_TRUE(kivo::core::text::starts_with(message, "登录后无法打开账号的数据文件夹：")) << message;
  EXPECT_TRUE(kivo::core::text::ends_with(message, "；已退出登录")) << message;
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(json(call("GET", "/api/account"))["user"], nullptr);
  // The file written by the sign-in must not keep its token, or the program's state and the disk
  // would disagree.
  EXPECT_EQ(Json::parse(kivo::platform::files::read_all(app_root() / "account.json"))["refresh_token"], "");
}

}  // namespace
