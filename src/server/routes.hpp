#pragma once
// The route index of the local API: one declarative table per method, tried in order.
#include <functional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "server/http_server.hpp"

namespace kivo::app {
class KivoApplication;
}

namespace kivo::server {

enum class Match { Exact, Prefix, PrefixAndSuffix };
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
};

using Operation = std::function<Answer(RouteCall&)>;
// Routes that answer with an event stream write it themselves.
using StreamOperation = std::function<void(RouteCall&)>;

struct Route {
  std::string_view method;
  std::string_view path;
  Match match = Match::Exact;
  std::string_view suffix;  // for PrefixAndSuffix
  int status = 200;
  Gate gate = Gate::SignedIn;
  Operation operation;               // empty while the route's feature is not built
  StreamOperation stream_operation;  // set instead of `operation` for event streams

  bool matches(std::string_view request_path) const;
  bool built() const { return operation || stream_operation; }
};

// All rows of every method, in the order they are tried.
const std::vector<Route>& route_table();

// The identifier a member route takes from its path: the text after the last '/', or the segment before
// the last one for routes ending in /purge or /restore.
std::string path_id(std::string_view path);

}  // namespace kivo::server
