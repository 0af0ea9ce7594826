#pragma once
// A temporary application root, a real account service on loopback (cheap password hashing) and the
// environment the application reads, for tests of the application object and its routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "account_service/service_host.hpp"
#include "app/application.hpp"
#include "core/json.hpp"

namespace kivo::testing {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<app::KivoApplication> make_app();
  // Registers a new user through the application (which signs it in).
  void sign_in(app::KivoApplication& application, const std::string& username = "kivo_user");
  config::Config config() const;
  // The workspace's model on a fake provider at `base_url`, writes asked for.
  core::Json fake_model_settings(const std::string& base_url) const;

  std::filesystem::path root_;
  std::filesystem::path workspace_;
  std::unique_ptr<account_service::ServiceHost> service_;
};

}  // namespace kivo::testing
