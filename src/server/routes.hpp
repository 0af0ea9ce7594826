#pragma once
// The route index of the local API: one declarative table per method, tried in order.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "server/http_server.hpp"
#include "server/route_pattern.hpp"

namespace kivo::app {
class KivoApplication;
}

namespace kivo::server {

enum class Gate { Public, SignedIn };

// What an operation answers when it returns normally; the status falls back to the route's.
struct Answer {
  Answer(core::Json value) : body(std::move(value)) {}  // NOLINT: implicit on purpose
  Answer(int status_code, core::Json value) : body(std::move(value)), status(status_code) {}
  core::Json body;
  int status = 0;
};

struct RouteCall {
  app::KivoApplication& app;
  const Request& request;
  const core::Json& body;  // the JSON object of POST and PATCH, empty otherwise
  Connection& connection;
  const RouteCaptures& captures;  // the route pattern's {name} segments

  // The value of a {name} segment of the row's pattern (a name the pattern lacks is a fault of the table).
  const std::string& capture(std::string_view name) const;
};

using Operation = std::function<Answer(RouteCall&)>;
// Routes that answer with an event stream write it themselves.
using StreamOperation = std::function<void(RouteCall&)>;

// Every row answers: a path no row has is unknown (GET falls through to the page, other methods 404).
struct Route {
  std::string_view method;
  std::string_view path;  // a route pattern
  int status = 200;
  Gate gate = Gate::SignedIn;
  Operation operation;
  StreamOperation stream_operation;  // set instead of `operation` for event streams
};

// All rows of every method, in the order they are tried.
const std::vector<Route>& route_table();

}  // namespace kivo::server
