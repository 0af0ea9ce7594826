#pragma once
// The real local API for an application under test, on 127.0.0.1 with a port of the system's choice.
#include <filesystem>
#include <memory>
#include <thread>

#include "app/application.hpp"
#include "server/http_server.hpp"
#include "server/kivo_handler.hpp"

namespace kivo::testing {

class LocalServer {
 public:
  LocalServer(app::KivoApplication& application, const std::filesystem::path& web_root)
      : handler_(application, web_root, "127.0.0.1"), server_([this](server::Connection& c) { handler_.handle(c); }) {
    server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.serve_until(stop_); });
  }
  ~LocalServer() {
    stop_.set();
    thread_.join();
    server_.close();
    for (int i = 0; i < 500 && server_.active_connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  uint16_t port() const { return server_.port(); }

 private:
  server::KivoHandler handler_;
  server::HttpServer server_;
  core::Event stop_;
  std::thread thread_;
};

}  // namespace kivo::testing
