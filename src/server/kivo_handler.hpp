#pragma once
// The frame around every local API request: the same-user check, host and token checks, the sign-in gate, body reading,
// dispatch by the route table, failure mapping, security headers and the web interface's files.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"

namespace kivo::app {
class KivoApplication;
}

namespace kivo::server {

inline constexpr const char* SERVER_VERSION = "Kivo/5.0.2";
inline constexpr size_t MAX_BODY_BYTES = 18000000;

class KivoHandler {
 public:
  // `bound_host` is the host the server listens on; requests naming another host are refused. Tests pass
  // a table of their own; the program serves route_table(). Every row must have an operation.
  KivoHandler(app::KivoApplication& app, std::filesystem::path web_root, std::string bound_host,
              const std::vector<Route>& routes = route_table());

  void handle(Connection& connection) const;

  app::KivoApplication& app() const { return app_; }
  const std::filesystem::path& web_root() const { return web_root_; }
  // The first row of that method whose pattern fits the path, with its captures.
  const Route* find(std::string_view method, std::string_view path, RouteCaptures& captures) const;

 private:
  app::KivoApplication& app_;
  std::filesystem::path web_root_;
  std::vector<std::string> allowed_hosts_;
  const std::vector<Route>& routes_;
  std::vector<RoutePattern> patterns_;  // routes_[i].path, read once
};

// The folder "web" beside the running program.
std::filesystem::path default_web_root();

// The response writers every route shares (they add Server, Date and the security headers).
void send_json(Connection& connection, int status, const core::Json& value);
void send_error(Connection& connection, int status, std::string_view message);
void send_bytes(Connection& connection, int status, std::string_view content_type, std::string_view bytes);
core::Headers security_headers();
// One log line per answered request: [Kivo] <client> "<request line>" <status> -
void log_request(const Request& request, int status);

// The local program's server limits (connections, body budget, deadlines).
ServerLimits local_server_limits();
// Sets the local program's limits, its log line and its failure shape for the server's own refusals.
void configure_local_server(HttpServer& server);

}  // namespace kivo::server
