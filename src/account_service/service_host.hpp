#pragma once
// Runs an AccountService on the shared HTTP server in a background thread (the program's main loop,
// tests and the benchmark all use it).
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "account_service/service.hpp"
#include "core/sync.hpp"
#include "server/http_server.hpp"

namespace kivo::account_service {

// The account service's server limits: it may face a network, so connections are capped and slow
// clients are cut off like on the local program.
inline constexpr int DEFAULT_MAX_CONNECTIONS = 256;
server::ServerLimits account_server_limits(int max_connections = DEFAULT_MAX_CONNECTIONS);

class ServiceHost {
 public:
  // Opens the store and binds; throws std::system_error when the address cannot be bound.
  ServiceHost(ServiceOptions options, const std::string& host, uint16_t port,
              const server::ServerLimits& limits = account_server_limits());
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Serves on a thread named "kivo-account-srv" until stop().
  void start();
  // Stops accepting, closes the socket and waits up to `grace` for requests in progress. The host's end
  // also waits for requests still in the service after that (each is bounded by its own time limits).
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  uint16_t port() const { return server_.port(); }
  // "http://host:port" followed by the base path.
  std::string base_url() const;
  AccountService& service() { return service_; }

 private:
  AccountService service_;
  // Connections live on the server's own threads and can outlast the host; none of them reaches
  // service_ once the gate is closed.
  std::shared_ptr<core::Gate> gate_ = std::make_shared<core::Gate>();
  server::HttpServer server_;
  core::Event stop_;
  std::thread thread_;
};

}  // namespace kivo::account_service
