/*
 * Finds the handler for a method and path by trying the compiled patterns in the order they were
 * added. A match points into compiled_, so finish all add() calls before keeping a RouteMatch.
 */
#include "account_service/route_table.hpp"

#include <algorithm>

namespace kivo::account_service {

void RouteTable::add(Route route) {
  server::RoutePattern pattern(route.pattern);
  compiled_.push_back({route, std::move(pattern)});
  routes_.push_back(std::move(route));
}

RouteMatch RouteTable::match(const std::string& method, const std::string& path) const {
  RouteMatch result;
  // A trailing slash is a different resource; repeated slashes are one.
  if (path.size() > 1 && path.back() == '/') return result;
  auto wanted = server::path_segments(path);
  std::erase_if(wanted, [](std::string_view segment) { return segment.empty(); });
  for (const auto& entry : compiled_) {
    server::RouteCaptures params;
    if (!entry.pattern.match(wanted, &params)) continue;
    // Set before the method is compared: a path known only under other methods ends with
    // path_known true and a null route.
    result.path_known = true;
    if (entry.route.method == method) {
      result.route = &entry.route;
      result.params = std::move(params);
      return result;
    }
  }
  return result;
}

}  // namespace kivo::account_service
