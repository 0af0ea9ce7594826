/*
 * Builds a complete local server for one test and takes it down again. The constructor lays out a
 * temporary folder, starts an account service, points the environment at it, then creates the
 * application, its handler and the HTTP server, which runs on its own thread until the stop event
 * is set. Tests then talk to it over real sockets through request(), or directly through the
 * application for signing in and out.
 */
#include "server/frame_fixture.hpp"

#include <stdlib.h>

#include "core/random.hpp"
#include "platform/files.hpp"
#include "support/environment.hpp"

namespace kivo::testing {

FrameServer::FrameServer(const std::vector<server::Route>& routes,
                         const std::function<void(server::ServerLimits&)>& adjust) {
  // A fresh id in the name keeps fixtures from sharing files.
  root_ = std::filesystem::temp_directory_path() / ("kivo-frame-" + core::new_id());
  web_root_ = root_ / "web";
  std::filesystem::create_directories(web_root_ / "assets");
  platform::files::atomic_write(web_root_ / "index.html",
                                "<meta name=\"kivo-token\" content=\"__KIVO_TOKEN__\"><p>__KIVO_TOKEN__</p>");
  // The script holds the same placeholder as the page, so a test can tell whether substitution is
  // limited to index.html.
  platform::files::atomic_write(web_root_ / "assets" / "app.js", "console.log('__KIVO_TOKEN__');");
  platform::files::atomic_write(web_root_ / "logo.svg", "<svg/>");
  // Sits beside the web folder, where a path with ".." would land if it got out.
  platform::files::atomic_write(root_ / "secret.txt", "outside");
  config::Config config;
  config.workspace = root_.string();
  // The frame's gate follows a real sign-in against an account service on loopback (cheap hashing).
  account_service::ServiceOptions service;
  service.db_path = (root_ / "accounts.db").string();
  service.argon2.memory_kib = 64;
  service.log_requests = false;
  accounts_ = std::make_unique<account_service::ServiceHost>(service, "127.0.0.1", 0);
  accounts_->start();
  // Port 0 lets the system choose, so the address is known only after the service has started.
  kivo::testing::set_env("KIVO_ACCOUNT_SERVER", accounts_->base_url());
  kivo::testing::set_env("KIVO_SECRET_KEY_FILE", root_ / "master.key");
  app::ApplicationOptions options;
  options.app_root = root_ / "appdata";
  app_ = std::make_unique<app::KivoApplication>(config, options);
  handler_ = std::make_unique<server::KivoHandler>(*app_, web_root_, "127.0.0.1", routes);
  server_ = std::make_unique<server::HttpServer>([this](server::Connection& c) { handler_->handle(c); });
  server::configure_local_server(*server_);
  // Starting from the current limits means a test states just the ones it changes.
  if (adjust) {
    server::ServerLimits limits = server_->limits();
    adjust(limits);
    server_->set_limits(limits);
  }
  // Binding on this thread makes port() usable once the constructor returns.
  server_->bind("127.0.0.1", 0);
  thread_ = std::thread([this] { server_->serve_until(stop_); });
}

// The accept thread must be joined before the server is closed and the members go. The wait for
// open connections is bounded at 200 × 10 ms, two seconds.
FrameServer::~FrameServer() {
  stop_.set();
  thread_.join();
  server_->close();
  // Connection threads finish their answer before the temporary folder goes.
  for (int i = 0; i < 200 && server_->active_connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  accounts_->stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void FrameServer::sign_in() {
  if (registered_) {
    app_->login_account("frame_user", "correct-horse-battery");
  } else {
    app_->register_account("frame_user", "correct-horse-battery", "测试用户", true, true, true);
    registered_ = true;
  }
  // A fatal assertion leaves this helper, not the calling test.
  ASSERT_TRUE(app_->signed_in());
}

void FrameServer::sign_out() {
  app_->logout_account();
  ASSERT_FALSE(app_->signed_in());
}

RawResponse FrameServer::get(const std::string& target, bool with_token) {
  return request("GET", target, "", with_token);
}

RawResponse FrameServer::request(const std::string& method, const std::string& target, const std::string& body,
                                 bool with_token, std::vector<std::pair<std::string, std::string>> headers) {
  if (with_token) headers.emplace_back("X-Kivo-Token", token());
  return http("127.0.0.1", port(), method, target, headers, body);
}

}  // namespace kivo::testing
