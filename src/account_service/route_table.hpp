#pragma once
// The service's routes in one table, tried in order. A pattern is a path below the base path in the
// servers' route pattern form (server/route_pattern.hpp); "{name}" segments are captured into
// ApiRequest::params.
#include <functional>
#include <string>
#include <vector>

#include "account_service/api.hpp"
#include "server/route_pattern.hpp"

namespace kivo::account_service {

using RouteHandler = std::function<ApiResponse(ApiRequest&)>;

struct Route {
  std::string method;
  std::string pattern;
  bool authenticated = false;  // needs a valid access token; ApiRequest::grant is then set
  RouteHandler handler;
  size_t max_body_bytes = 0;  // 0: the service's limit
};

struct RouteMatch {
  const Route* route = nullptr;
  server::RouteCaptures params;
  bool path_known = false;  // some route has this path, perhaps with another method (→ 405)
};

class RouteTable {
 public:
  void add(Route route);
  RouteMatch match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Compiled {
    Route route;
    server::RoutePattern pattern;
  };
  std::vector<Compiled> compiled_;
  std::vector<Route> routes_;
};

}  // namespace kivo::account_service
