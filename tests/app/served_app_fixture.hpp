#pragma once
// An application under test served over the real local API, with a call helper carrying the token.
#include <filesystem>
#include <memory>

#include "app/app_fixture.hpp"
#include "app/local_server.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "support/raw_http.hpp"

namespace kivo::testing {

class ServedAppFixture : public AppFixture {
 protected:
  // Derived fixtures that test signing in themselves turn this off in their constructor.
  bool sign_in_at_start_ = true;

  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::create_directories(root_ / "web");
    platform::files::atomic_write(root_ / "web" / "index.html", "<p>Kivo</p>");
    app_ = make_app();
    if (sign_in_at_start_) sign_in(*app_);
    server_ = std::make_unique<LocalServer>(*app_, root_ / "web");
  }
  void TearDown() override {
    server_.reset();
    app_.reset();
    AppFixture::TearDown();
  }
  RawResponse call(const std::string& method, const std::string& path, const core::Json& body = nullptr) {
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Kivo-Token", app_->token()}};
    return http("127.0.0.1", server_->port(), method, path, headers, body.is_null() ? "" : core::dumps(body));
  }
  static core::Json json(const RawResponse& response) { return core::Json::parse(response.body); }

  std::unique_ptr<app::KivoApplication> app_;
  std::unique_ptr<LocalServer> server_;
};

}  // namespace kivo::testing
