#include "account_service/route_table.hpp"

#include "core/text.hpp"

namespace kivo::account_service {

namespace {

std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> out;
  for (auto& part : core::text::split(path, '/')) {
    if (!part.empty()) out.push_back(std::move(part));
  }
  return out;
}

bool is_param(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void RouteTable::add(Route route) {
  compiled_.push_back({route, segments_of(route.pattern)});
  routes_.push_back(std::move(route));
}

RouteMatch RouteTable::match(const std::string& method, const std::string& path) const {
  RouteMatch result;
  // A trailing slash is a different resource; only exact segment lists match.
  if (path.size() > 1 && path.back() == '/') return result;
  auto wanted = segments_of(path);
  for (const auto& entry : compiled_) {
    if (entry.segments.size() != wanted.size()) continue;
    std::map<std::string, std::string> params;
    bool same = true;
    for (size_t i = 0; i < wanted.size() && same; ++i) {
      const auto& segment = entry.segments[i];
      if (is_param(segment)) {
        params[segment.substr(1, segment.size() - 2)] = wanted[i];
      } else {
        same = segment == wanted[i];
      }
    }
    if (!same) continue;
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
