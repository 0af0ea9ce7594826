#pragma once
// The account service: the route table over the store, answering one HTTP connection at a time (the
// shared server gives each connection its own thread).
#include <memory>
#include <string>

#include "account_service/clock.hpp"
#include "account_service/key_seal.hpp"
#include "account_service/login_limiter.hpp"
#include "account_service/password_hasher.hpp"
#include "account_service/route_table.hpp"
#include "account_service/store.hpp"
#include "server/http_server.hpp"

namespace kivo::account_service {

inline constexpr const char* CURRENT_LEGAL_VERSION = "5.0-2026-08-01";

struct ServiceOptions {
  std::string db_path;
  std::string base_path;  // "" or "/kivo"; normalised by the constructor
  TokenPolicy tokens;
  LoginLimitPolicy login_limit;
  Argon2Params argon2;
  int max_parallel_hashes = 4;
  size_t max_body_bytes = 1 << 20;
  bool log_requests = true;
  int model_timeout_seconds = 120;  // one turn of an organisation's model
  Clock clock = system_clock();
};

// "" for "", "/" and blanks; otherwise a path beginning with "/" without a trailing "/". Throws
// std::invalid_argument for anything that is not a plain path.
std::string normalise_base_path(const std::string& text);

class AccountService {
 public:
  explicit AccountService(ServiceOptions options);

  void handle(server::Connection& connection);

  Store& store() { return *store_; }
  PasswordHasher& hasher() { return hasher_; }
  LoginLimiter& limiter() { return limiter_; }
  const KeySeal& seal() const { return seal_; }
  const ServiceOptions& options() const { return options_; }
  const RouteTable& routes() const { return routes_; }
  double now() const { return options_.clock(); }
  void log(const std::string& line) const;

 private:
  ApiResponse dispatch(const server::Request& request, server::Connection& connection);
  AccessGrant authenticate(const server::Request& request, double now);

  ServiceOptions options_;
  std::unique_ptr<Store> store_;
  PasswordHasher hasher_;
  LoginLimiter limiter_;
  KeySeal seal_;
  RouteTable routes_;
};

// Route families; each adds its endpoints to the table.
void add_auth_routes(RouteTable& routes, AccountService& service);
void add_account_routes(RouteTable& routes, AccountService& service);
void add_release_routes(RouteTable& routes, AccountService& service);
void add_diagnostic_routes(RouteTable& routes, AccountService& service);
void add_enterprise_routes(RouteTable& routes, AccountService& service);
void add_team_routes(RouteTable& routes, AccountService& service);
void add_team_model_routes(RouteTable& routes, AccountService& service);

}  // namespace kivo::account_service
