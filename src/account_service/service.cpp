/*
 * Turns one HTTP request into one JSON response. handle() calls dispatch(), which strips the base
 * path, finds the route, checks the body length, reads the body, authenticates if the route asks
 * for it and runs the handler. Refusals travel up as ApiError and become a response in handle(),
 * so dispatch() and authenticate() need no error result. The constructor fills the route table,
 * which is only read afterwards.
 */
#include "account_service/service.hpp"

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

#ifndef KIVO_VERSION
#define KIVO_VERSION "0"
#endif

namespace kivo::account_service {

namespace {

constexpr const char* SERVER_HEADER = "kivo-account-server/" KIVO_VERSION;

std::string error_body(const ApiError& error) {
  core::Json body = core::Json::object();
  body["detail"] = error.detail();
  return core::dumps(body);
}

// The request line as logged: without the query, which is no business of a log.
std::string logged_request(const server::Request& request) {
  return request.method + " " + request.path + " " + request.version;
}

// Gives 0 when the header is absent and no value when it is not a plain decimal number; dispatch()
// answers the latter with 400.
std::optional<size_t> content_length(const server::Request& request) {
  const std::string* value = request.header("Content-Length");
  if (!value) return 0;
  std::string text = core::text::trim(*value);
  // Eighteen digits stay below the 64-bit limit, so std::stoull cannot overflow. Signs and inner
  // blanks fail the digit test.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<size_t>(std::stoull(text));
}

}  // namespace

std::string normalise_base_path(const std::string& text) {
  std::string path = core::text::trim(text);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A lone "/" has been stripped to nothing by now and means no base path. The return also keeps
  // front() below from reading an empty string.
  if (path.empty()) return "";
  if (path.front() != '/' || path.find_first_of("?#% \t") != std::string::npos ||
      path.find("//") != std::string::npos) {
    throw std::invalid_argument("基础路径必须以 / 开头，例如 /kivo");
  }
  return path;
}

// Members are initialised in the order the class declares them, whatever the order here. options_
// and store_ must stay ahead of the rest: limiter_ takes the store's database and seal_ derives
// its key file from the database path. The routes are added last because they receive this service
// by reference.
AccountService::AccountService(ServiceOptions options)
    : options_(std::move(options)),
      store_(std::make_unique<Store>(options_.db_path, options_.tokens)),
      hasher_(options_.argon2, options_.max_parallel_hashes),
      limiter_(store_->db, options_.login_limit, options_.clock),
      seal_(key_file_for(options_.db_path)) {
  options_.base_path = normalise_base_path(options_.base_path);
  add_auth_routes(routes_, *this);
  add_account_routes(routes_, *this);
  add_release_routes(routes_, *this);
  add_diagnostic_routes(routes_, *this);
  add_enterprise_routes(routes_, *this);
  add_team_routes(routes_, *this);
  add_team_model_routes(routes_, *this);
}

void AccountService::log(const std::string& line) const {
  if (options_.log_requests) core::log_line(line);
}

AccessGrant AccountService::authenticate(const server::Request& request, double now) {
  const core::Headers challenge = {{"WWW-Authenticate", "Bearer"}};
  const std::string* header = request.header("Authorization");
  if (!header) throw ApiError(401, MSG_SIGN_IN_FIRST, challenge);
  std::string value = core::text::trim(*header);
  // The scheme is compared without regard to case. 7 is the length of "bearer "; a header with the
  // scheme alone is trimmed to 6 characters and refused here.
  if (value.size() < 7 || core::text::ascii_lower(value.substr(0, 7)) != "bearer ") {
    throw ApiError(401, MSG_TOKEN_INVALID, challenge);
  }
  std::string token = core::text::trim(value.substr(7));
  auto grant = token.empty() ? std::nullopt : store_->sessions.authenticate(token, now);
  if (!grant) throw ApiError(401, MSG_TOKEN_INVALID, challenge);
  return *grant;
}

ApiResponse AccountService::dispatch(const server::Request& request, server::Connection& connection) {
  const std::string& base = options_.base_path;
  std::string path = request.path;
  if (!base.empty()) {
    // The added "/" keeps "/kivoz" from passing as a path below "/kivo". With that base, "/kivo/a"
    // becomes "/a" and "/kivo" becomes "/".
    if (path != base && !core::text::starts_with(path, base + "/")) throw ApiError(404, MSG_NOT_FOUND);
    path = path.substr(base.size());
  }
  if (path.empty()) path = "/";
  RouteMatch match = routes_.match(request.method, path);
  if (!match.route)
    throw ApiError(match.path_known ? 405 : 404, match.path_known ? MSG_METHOD_NOT_ALLOWED : MSG_NOT_FOUND);

  // The body is read by its declared length only, so another transfer coding is refused. This and
  // the two length checks come before read_body(), so a body over the limit is never read into
  // memory.
  if (request.header("Transfer-Encoding")) throw ApiError(400, "请求需要 Content-Length");
  auto length = content_length(request);
  if (!length) throw ApiError(400, "Content-Length 无效");
  const size_t limit = match.route->max_body_bytes ? match.route->max_body_bytes : options_.max_body_bytes;
  if (*length > limit) throw ApiError(413, MSG_BODY_TOO_LARGE);

  ApiRequest api;
  api.http = &request;
  api.params = std::move(match.params);
  api.body_text = *length ? connection.read_body(*length) : std::string();
  // One clock reading serves both the token check and the handler, so they agree on the time.
  api.now = now();
  if (match.route->authenticated) api.grant = authenticate(request, api.now);
  return match.route->handler(api);
}

void AccountService::handle(server::Connection& connection) {
  const server::Request& request = connection.request();
  int status = 500;
  std::string body;
  core::Headers extra;
  try {
    ApiResponse response = dispatch(request, connection);
    status = response.status;
    body = core::dumps(response.body);
    extra = std::move(response.headers);
  } catch (const ApiError& error) {
    status = error.status();
    body = error_body(error);
    extra = error.headers();
  } catch (const core::IoError&) {
    return;  // the client went away while sending its body
  } catch (const std::exception& error) {
    // The exception's text goes to the log only; the client gets the general message.
    log(std::string("account service failure on ") + request.method + " " + request.path + ": " + error.what());
    status = 500;
    body = error_body(ApiError(500, MSG_INTERNAL));
  }
  core::Headers headers = {{"Server", SERVER_HEADER},
                           {"Date", server::http_date()},
                           {"Content-Type", "application/json; charset=utf-8"},
                           {"Content-Length", std::to_string(body.size())},
                           {"Cache-Control", "no-store"}};
  // Appended without merging, so a handler's header named like one above would stand in the list
  // twice.
  for (auto& header : extra) headers.push_back(std::move(header));
  connection.write(server::build_response(status, headers, body));
  log(request.client_address + " - - [" + server::http_date() + "] \"" + logged_request(request) + "\" " +
      std::to_string(status) + " -");
}

}  // namespace kivo::account_service
