/*
 * Connects the account service to the HTTP server: connections are handed to the service, and
 * requests the server turns away itself get a JSON answer and a log line. Callbacks that touch the
 * host first pass a shared gate, which the destructor closes after stop(). The address is bound at
 * construction, while serving begins with start() on a background thread.
 */
#include "account_service/service_host.hpp"

#include "core/json.hpp"
#include "platform/thread_name.hpp"

#ifndef KIVO_VERSION
#define KIVO_VERSION "0"
#endif

namespace kivo::account_service {

namespace {

// The server's own refusals (framing, busy) in the service's failure shape.
std::string refusal(int status, std::string_view message) {
  core::Json body = core::Json::object();
  body["detail"] = std::string(message);
  std::string text = core::dumps(body);
  return server::build_response(status,
                                {{"Server", "kivo-account-server/" KIVO_VERSION},
                                 {"Date", server::http_date()},
                                 {"Content-Type", "application/json; charset=utf-8"},
                                 {"Content-Length", std::to_string(text.size())},
                                 {"Cache-Control", "no-store"}},
                                text);
}

// Build this only after enter() returned true: its destructor then pairs that entry with leave()
// on every way out, an exception included.
struct Inside {
  explicit Inside(core::Gate& gate) : gate(gate) {}
  ~Inside() { gate.leave(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  core::Gate& gate;
};

}  // namespace

server::ServerLimits account_server_limits(int max_connections) {
  server::ServerLimits limits;
  limits.max_connections = max_connections;
  // Bodies are small (1 MiB at most each); the budget still bounds a flood of them.
  limits.body_budget = size_t{64} << 20;
  return limits;
}

// The callbacks hold their own copy of the gate pointer, so a late one can still ask the gate
// without reading this host. Binding comes last, once the limits and refusal hooks are in place.
ServiceHost::ServiceHost(ServiceOptions options, const std::string& host, uint16_t port,
                         const server::ServerLimits& limits)
    : service_(std::move(options)),
      server_(
          [this, gate = gate_](server::Connection& connection) {
            if (!gate->enter()) return;  // the host is ending: the connection closes unanswered
            Inside inside(*gate);
            service_.handle(connection);
          },
          "kivo-account-req") {
  server_.set_limits(limits);
  server_.set_refusal_writer(refusal);
  server_.set_refusal_logger([this, gate = gate_](const server::Request& request, int status) {
    if (!gate->enter()) return;
    Inside inside(*gate);
    std::string line = request.request_line.empty() ? "-" : request.method + " " + request.path + " " + request.version;
    service_.log(request.client_address + " - - [" + server::http_date() + "] \"" + line + "\" " +
                 std::to_string(status) + " -");
  });
  server_.bind(host, port);
}

ServiceHost::~ServiceHost() {
  stop();
  gate_->close();
}

void ServiceHost::start() {
  if (thread_.joinable()) return;
  stop_.clear();
  thread_ = std::thread([this] {
    platform::set_thread_name("kivo-account-srv");
    server_.serve_until(stop_);
  });
}

// The flag must be set before the join, which waits for the serving loop to return. The grace is
// counted from after the join, so the whole call can take longer than `grace`; with zero, the wait
// loop is skipped.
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
  // A colon means an IPv6 address, which a URL needs in brackets: ::1 and port 8080 become
  // [::1]:8080.
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(server_.port()) + service_.options().base_path;
}

}  // namespace kivo::account_service
