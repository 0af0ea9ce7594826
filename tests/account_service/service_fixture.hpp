#pragma once
// A real account service on 127.0.0.1 (port 0) with cheap argon2 parameters and a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account_service/service_host.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "test_database.hpp"

namespace kivo::account_service::testing {

struct Answer {
  int status = 0;
  core::Json body;
  core::Headers headers;
  std::string header(std::string_view name) const {
    core::HttpResponse response;
    response.headers = headers;
    return response.header(name);
  }
};

inline core::Json registration(const std::string& username, const std::string& password = "correct horse 1") {
  return {{"username", username},
          {"password", password},
          {"display_name", ""},
          {"device_name", "Kivo Windows"},
          {"accepted_user_agreement", true},
          {"accepted_privacy_policy", true},
          {"accepted_enterprise_data_notice", false},
          {"legal_version", "5.0-2026-08-01"}};
}

class ServiceTest : public ::testing::Test {
 protected:
  static constexpr double START = 1'800'000'000.0;

  void SetUp() override {
    if (postgresql_missing()) GTEST_SKIP() << "PostgreSQL is not installed";
    start_service({});
  }

  void TearDown() override {
    host_.reset();
    database_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Restarts with changed options (the database stays).
  void start_service(const std::function<void(ServiceOptions&)>& adjust) {
    host_.reset();
    host_ = std::make_unique<ServiceHost>(options(adjust), "127.0.0.1", 0);
    host_->start();
  }

  // One more instance of the service on the same database, key and clock, as another machine runs it.
  std::unique_ptr<ServiceHost> another_instance(const std::function<void(ServiceOptions&)>& adjust = {}) {
    auto host = std::make_unique<ServiceHost>(options(adjust), "127.0.0.1", 0);
    host->start();
    return host;
  }

  ServiceOptions options(const std::function<void(ServiceOptions&)>& adjust) {
    if (dir_.empty()) {
      dir_ = std::filesystem::temp_directory_path() / ("kivo-account-test-" + core::new_id());
      std::filesystem::create_directories(dir_);
    }
    if (!database_) database_ = std::make_unique<TestDatabase>(dir_, "accounts.db");
    ServiceOptions options;
    options.db_path = database_->location();
    if (database_->postgresql()) options.key_file = database_->service_key_file();
    options.base_path = "/kivo";
    options.argon2 = {1, 64, 1};
    options.log_requests = false;
    options.clock = [this] { return now_.load(); };
    if (adjust) adjust(options);
    return options;
  }

  void advance(double seconds) { now_.store(now_.load() + seconds); }

  // What call() waits for an answer.
  std::chrono::milliseconds call_timeout_{10000};

  Answer call(const std::string& method, const std::string& path, const core::Json& body = nullptr,
              const std::string& token = "", const std::string& raw_body = "") {
    return call_at(*host_, method, path, body, token, raw_body, call_timeout_);
  }

  static Answer call_at(ServiceHost& host, const std::string& method, const std::string& path,
                        const core::Json& body = nullptr, const std::string& token = "",
                        const std::string& raw_body = "",
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    core::HttpRequest request;
    request.method = method;
    request.url = host.base_url() + path;
    request.connect_timeout = std::chrono::milliseconds(2000);
    request.total_timeout = timeout;
    request.headers.push_back({"Accept", "application/json"});
    if (!body.is_null() || !raw_body.empty()) {
      request.body = raw_body.empty() ? body.dump() : raw_body;
      request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    }
    if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
    core::HttpResponse response = core::http_request(request);
    Answer answer;
    answer.status = response.status;
    answer.headers = response.headers;
    answer.body = core::try_parse_json(response.body).value_or(core::Json(response.body));
    return answer;
  }

  Answer post(const std::string& path, const core::Json& body, const std::string& token = "") {
    return call("POST", path, body, token);
  }

  // Registers and returns the sign-in answer (asserting success).
  core::Json sign_up(const std::string& username, const std::string& password = "correct horse 1") {
    Answer answer = post("/api/auth/register", registration(username, password));
    EXPECT_EQ(answer.status, 201) << answer.body.dump();
    return answer.body;
  }

  core::Json sign_in(const std::string& username, const std::string& password = "correct horse 1",
                     const std::string& device = "Kivo Windows") {
    Answer answer = post("/api/auth/login", {{"username", username}, {"password", password}, {"device_name", device}});
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body;
  }

  ServiceHost& host() { return *host_; }
  // Ends the service as its program does, waiting `grace` for requests in progress.
  void end_service(std::chrono::milliseconds grace) {
    host_->stop(grace);
    host_.reset();
  }
  TestDatabase& database() { return *database_; }
  Store& store() { return host_->service().store(); }
  std::filesystem::path dir_;

 private:
  std::atomic<double> now_{START};
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ServiceHost> host_;
};

}  // namespace kivo::account_service::testing
