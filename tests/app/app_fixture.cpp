/*
 * Gives each test its own folder, account service and environment. SetUp must come before
 * make_app() and config(), which use the folders it creates, and the service's address reaches the
 * application through the environment.
 */
#include "app/app_fixture.hpp"

#include <stdlib.h>

#include "core/random.hpp"
#include "support/environment.hpp"

namespace kivo::testing {

void AppFixture::SetUp() {
  root_ = std::filesystem::temp_directory_path() / ("kivo-app-" + core::new_id());
  workspace_ = root_ / "project";
  std::filesystem::create_directories(workspace_);
  std::filesystem::create_directories(root_ / "appdata");
  account_service::ServiceOptions options;
  options.db_path = (root_ / "accounts.db").string();
  // Little memory keeps each password hash cheap.
  options.argon2.memory_kib = 64;
  options.log_requests = false;
  // Port 0 lets the system choose a free port, so base_url() is read after start().
  service_ = std::make_unique<account_service::ServiceHost>(options, "127.0.0.1", 0);
  service_->start();
  kivo::testing::set_env("KIVO_ACCOUNT_SERVER", service_->base_url());
  kivo::testing::set_env("KIVO_SECRET_KEY_FILE", root_ / "master.key");
  // Keys from the developer's own shell must not reach the tests.
  kivo::testing::unset_env("KIVO_API_KEY");
  kivo::testing::unset_env("OPENAI_API_KEY");
}

void AppFixture::TearDown() {
  service_->stop();
  kivo::testing::unset_env("KIVO_ACCOUNT_SERVER");
  kivo::testing::unset_env("KIVO_SECRET_KEY_FILE");
  kivo::testing::unset_env("KIVO_API_KEY");
  // With an error code, a file that cannot be removed does not throw.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

config::Config AppFixture::config() const {
  config::Config config;
  // canonical() needs an existing folder and resolves symbolic links.
  config.workspace = std::filesystem::canonical(workspace_).string();
  return config;
}

std::unique_ptr<app::KivoApplication> AppFixture::make_app() {
  app::ApplicationOptions options;
  options.app_root = root_ / "appdata";
  return std::make_unique<app::KivoApplication>(config(), options);
}

void AppFixture::sign_in(app::KivoApplication& application, const std::string& username) {
  application.register_account(username, "correct-horse-battery", "测试用户", true, true, true);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(application.signed_in());
}

core::Json AppFixture::fake_model_settings(const std::string& base_url) const {
  return {{"provider_id", "openai"}, {"base_url", base_url},  {"model", "fake-model"},
          {"api_key", "sk-fake"},    {"write_policy", "ask"}, {"workspace", workspace_.string()}};
}

}  // namespace kivo::testing
