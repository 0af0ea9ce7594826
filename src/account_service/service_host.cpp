#include "account_service/service_host.hpp"

namespace kivo::account_service {

ServiceHost::ServiceHost(ServiceOptions options, const std::string& host, uint16_t port)
    : service_(std::move(options)),
      server_([this](server::Connection& connection) { service_.handle(connection); }, "kivo-account-req") {
  server_.bind(host, port);
}

ServiceHost::~ServiceHost() { stop(); }

void ServiceHost::start() {
  if (thread_.joinable()) return;
  stop_.clear();
  thread_ = std::thread([this] {
    core::set_thread_name("kivo-account-srv");
    server_.serve_until(stop_);
  });
}

void ServiceHost::stop(std::chrono::milliseconds grace) {
  stop_.set();
  if (thread_.joinable()) thread_.join();
  server_.close();
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (server_.active_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ServiceHost::base_url() const {
  const std::string& host = server_.host();
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(server_.port()) + service_.options().base_path;
}

}  // namespace kivo::account_service
