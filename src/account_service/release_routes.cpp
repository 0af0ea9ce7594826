// The anonymous release endpoint the update check asks: the newest signed record of a channel and
// platform, passed on exactly as it was signed.
#include "account_service/service.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

std::map<std::string, std::string> query_values(const std::string& query) {
  std::map<std::string, std::string> values;
  for (const auto& pair : core::text::split(query, '&')) {
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string name = core::form_decode(pair.substr(0, equals));
    std::string value = equals == std::string::npos ? "" : core::form_decode(pair.substr(equals + 1));
    values.emplace(std::move(name), std::move(value));  // the first of repeated names counts
  }
  return values;
}

ApiResponse latest_release(AccountService& service, ApiRequest& request) {
  auto values = query_values(request.http->query);
  core::Json problems = core::Json::array();
  for (const char* name : {"channel", "platform"}) {
    auto found = values.find(name);
    if (found == values.end() || core::text::trim(found->second).empty()) {
      problems.push_back({{"type", "missing"}, {"loc", {"query", name}}, {"msg", "Field required"}});
    }
  }
  if (!problems.empty()) throw ApiError(422, problems);
  core::Json body = core::Json::object();
  auto release = service.store().releases.latest(values["channel"], values["platform"]);
  body["available"] = release.has_value();
  if (release) body["release"] = std::move(*release);
  return {200, body, {}};
}

}  // namespace

void add_release_routes(RouteTable& routes, AccountService& service) {
  AccountService* s = &service;
  routes.add({"GET", "/api/releases/latest", false, [s](ApiRequest& r) { return latest_release(*s, r); }});
}

}  // namespace kivo::account_service
