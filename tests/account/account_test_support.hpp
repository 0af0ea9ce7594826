#pragma once
// A fixture with a private application folder, key file and product file for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/account_client.hpp"
#include "account/fake_account_service.hpp"
#include "platform/test_env.hpp"

namespace kivo::account::testing {

// A sign-in answer as the service sends it; `expires_in` is left out when absent.
core::Json sign_in_answer(const std::string& access, const std::string& refresh, const std::string& user_id = "u-1",
                          std::optional<long long> expires_in = 900, const std::string& session = "s-1");

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Expects `call` to throw an AccountError with this message, status and transient flag.
template <typename Call>
void expect_account_error(Call&& call, const std::string& message, int status = 0, bool transient = false) {
  try {
    call();
    ADD_FAILURE() << "no AccountError; expected: " << message;
  } catch (const core::AccountError& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.status_code(), status);
    EXPECT_EQ(e.transient(), transient);
  }
}

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::filesystem::path appdata() const { return dir_.path() / "appdata"; }
  std::filesystem::path root() const { return appdata() / "Kivo"; }
  // A client whose configured address is `url` (through KIVO_ACCOUNT_SERVER).
  std::unique_ptr<AccountClient> client_at(const std::string& url);
  // A client that is signed in at `service` with the given answer from a login.
  std::unique_ptr<AccountClient> signed_in_client(const FakeAccountService& service);

  kivo::testing::TempFolder dir_;
  platform::testing::ScopedEnv env_;
};

}  // namespace kivo::account::testing
