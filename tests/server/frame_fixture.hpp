#pragma once
// A real local API server on 127.0.0.1 (port 0) with a temporary web folder, for the frame's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "account_service/service_host.hpp"
#include "app/application.hpp"
#include "core/sync.hpp"
#include "server/http_server.hpp"
#include "server/kivo_handler.hpp"
#include "support/raw_http.hpp"

namespace kivo::testing {

class FrameServer {
 public:
  // The server gets the local program's limits, changed by `adjust` when given.
  explicit FrameServer(const std::vector<server::Route>& routes = server::route_table(),
                       const std::function<void(server::ServerLimits&)>& adjust = {});
  ~FrameServer();

  app::KivoApplication& app() { return *app_; }
  uint16_t port() const { return server_->port(); }
  const std::filesystem::path& web_root() const { return web_root_; }
  const std::string& token() const { return app_->token(); }
  // Signs in through the application against the fixture's account service (registering the first time),
  // or signs out again.
  void sign_in();
  void sign_out();

  RawResponse get(const std::string& target, bool with_token = true);
  RawResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                      bool with_token = true, std::vector<std::pair<std::string, std::string>> headers = {});
  RawResponse raw(const std::string& bytes) { return send_raw("127.0.0.1", port(), bytes); }

 private:
  std::filesystem::path root_;
  std::filesystem::path web_root_;
  std::unique_ptr<account_service::ServiceHost> accounts_;
  bool registered_ = false;
  std::unique_ptr<app::KivoApplication> app_;
  std::unique_ptr<server::KivoHandler> handler_;
  std::unique_ptr<server::HttpServer> server_;
  core::Event stop_;
  std::thread thread_;
};

}  // namespace kivo::testing
