#pragma once
// A real account service on loopback (cheap password hashing) that the program's account client finds
// through the environment, each test with its own database and data folders below `root_`.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "account_service/service_host.hpp"
#include "core/random.hpp"
#include "support/environment.hpp"

namespace kivo::testing {

class RealAccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("kivo-account-client-" + core::new_id());
    std::filesystem::create_directories(root_);
    account_service::ServiceOptions options;
    options.db_path = (root_ / "accounts.db").string();
    options.argon2.memory_kib = 64;
    options.log_requests = false;
    adjust(options);
    service_ = std::make_unique<account_service::ServiceHost>(options, "127.0.0.1", 0);
    service_->start();
    set_env("KIVO_ACCOUNT_SERVER", service_->base_url());
    set_env("KIVO_SECRET_KEY_FILE", root_ / "master.key");
  }
  void TearDown() override {
    service_->stop();
    service_.reset();  // closes its database, which Windows would not let remove_all delete while open
    unset_env("KIVO_ACCOUNT_SERVER");
    unset_env("KIVO_SECRET_KEY_FILE");
    std::filesystem::remove_all(root_);
  }
  // The service's options before it starts.
  virtual void adjust(account_service::ServiceOptions&) {}

  std::filesystem::path root_;
  std::unique_ptr<account_service::ServiceHost> service_;
};

}  // namespace kivo::testing
