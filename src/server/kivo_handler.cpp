/*
 * Answers one HTTP request to the local service by taking it through a chain of checks and then to
 * a route of the table or a file of the web interface. KivoHandler holds what requests share: the
 * routes, their parsed patterns and the accepted host names. Its handle() builds a short-lived
 * RequestHandling, which checks peer and host, then token and sign-in as method and path demand,
 * and turns exceptions into error answers. Ordinary answers leave through send_bytes, which logs
 * them and adds the common headers; a streaming route is handed the connection and answers for
 * itself.
 */
#include "server/kivo_handler.hpp"

#include <cstdio>
#include <stdexcept>

#include "account/account_client.hpp"
#include "app/application.hpp"
#include "core/errors.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/desktop_services.hpp"
#include "platform/peer_user.hpp"
#include "server/request_body.hpp"
#include "server/routes.hpp"
#include "server/static_files.hpp"

namespace kivo::server {

namespace {

using core::Json;

// Shared by the peer, host and token checks, so the answer does not tell a client which of them
// refused it.
constexpr const char* kUnauthorized = "未授权的本地请求";
constexpr const char* kSignInFirst = "请先登录";
constexpr const char* kNotFound = "找不到请求的内容";

// The host part of a Host header, without the port; IPv6 literals keep their brackets.
std::string host_part(std::string_view value) {
  std::string host = core::text::ascii_lower(core::text::trim(value));
  // A bracketed literal contains colons itself, so it is cut after "]" and not at the first colon:
  // "[::1]:8080" gives "[::1]", while "LocalHost:8080" gives "localhost" below.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

// The trailing slash counts: "/api" alone is handled as a file path, not as an API call.
bool is_api(std::string_view path) { return core::text::starts_with(path, "/api/"); }

// Tells guarded() which failure mapping applies, since the same exception type can get a different
// status under another method.
enum class Kind { Get, Post, PatchOrDelete };

// The state of one request. It keeps references to the handler and connection, so it must not
// outlive the handle() call that creates it.
class RequestHandling {
 public:
  RequestHandling(const KivoHandler& handler, Connection& connection)
      : handler_(handler), app_(handler.app()), connection_(connection), request_(connection.request()) {}

  void run(const std::vector<std::string>& allowed_hosts) {
    // The page hands the token to whoever asks, so another user of this machine must not get to ask.
    if (!platform::peer_is_same_user(request_.client_address, request_.client_port, request_.local_address,
                                     request_.local_port))
      return send_error(connection_, 403, kUnauthorized);
    // A foreign web page can point its own domain name at this machine; the browser then still
    // sends that name in Host, and the request stops here.
    if (!host_allowed(allowed_hosts)) return send_error(connection_, 403, kUnauthorized);
    const std::string& method = request_.method;
    if (method == "GET") return guarded(Kind::Get, [&] { do_get(); });
    if (method == "POST") return guarded(Kind::Post, [&] { do_post(); });
    if (method == "PATCH" || method == "DELETE") return guarded(Kind::PatchOrDelete, [&] { do_patch_or_delete(); });
    // HEAD ends up here too, and send_bytes then leaves out the body of the 501 answer.
    send_error(connection_, 501, "不支持的请求方法：" + method);
  }

 private:
  bool host_allowed(const std::vector<std::string>& allowed) const {
    const std::string* host = request_.header("Host");
    if (!host) return true;  // HTTP/1.0 clients may leave it out
    // The port is dropped before the comparison, so any port passes. An empty Host value matches
    // nothing, because the constructor never adds an empty name to the list.
    std::string name = host_part(*host);
    for (const auto& candidate : allowed)
      if (name == candidate) return true;
    return false;
  }

  bool authorized() {
    const std::string* token = request_.header("X-Kivo-Token");
    // The comparison takes constant time so that response times do not reveal how much of a
    // guessed token was right.
    if (token && core::constant_time_equal(*token, app_.token())) return true;
    send_error(connection_, 403, kUnauthorized);
    return false;
  }

  bool signed_in() {
    if (app_.signed_in()) return true;
    send_error(connection_, 401, kSignInFirst);
    return false;
  }

  void do_get() {
    const std::string& path = request_.path;
    if (is_api(path)) {
      if (!authorized()) return;
      const Route* route = handler_.find("GET", path, captures_);
      // An unknown API path counts as not public: a signed-out client gets 401 for it, and a
      // signed-in one falls through to the file lookup.
      bool public_route = route && route->gate == Gate::Public;
      if (!public_route && !signed_in()) return;
      if (route) return call(*route);
    }
    serve_static();
  }

  void do_post() {
    const std::string& path = request_.path;
    // The token is checked before the body is read, so a refused API call takes nothing from the
    // server's body budget.
    if (is_api(path) && !authorized()) return;
    // Reading comes before the route lookup and the sign-in check, so a malformed body is answered
    // 400 even when the path is unknown or nobody is signed in.
    body_ = read_json_body(connection_);
    const Route* route = handler_.find("POST", path, captures_);
    if (route && route->gate == Gate::Public) return call(*route);
    if (!signed_in()) return;
    if (route) return call(*route);
    send_error(connection_, 404, kNotFound);
  }

  void do_patch_or_delete() {
    // Unlike GET and POST, these methods need the token and a sign-in whatever the path, and a
    // Public gate on the route changes nothing.
    if (!authorized()) return;
    if (!signed_in()) return;
    // A DELETE body is never read; its route sees the empty object that body_ starts with.
    if (request_.method == "PATCH") body_ = read_json_body(connection_);
    const Route* route = handler_.find(request_.method, request_.path, captures_);
    if (route) return call(*route);
    send_error(connection_, 404, kNotFound);
  }

  void call(const Route& route) {
    RouteCall route_call{app_, request_, body_, connection_, captures_};
    if (route.stream_operation) return route.stream_operation(route_call);
    Answer answer = route.operation(route_call);
    // A status of 0 in the answer means the route's default: with route.status 201, an answer left
    // at 0 is sent as 201, and one set to 409 stays 409.
    send_json(connection_, answer.status ? answer.status : route.status, answer.body);
  }

  void serve_static() {
    StaticFile file = load_static_file(handler_.web_root(), request_.path, app_.token());
    if (!file.found) return send_error(connection_, 404, kNotFound);
    send_bytes(connection_, 200, file.content_type, file.bytes);
  }

  void record(std::string_view component, const std::exception& error) { app_.record_error(component, error.what()); }

  void account_failure(const core::AccountError& error) {
    send_json(connection_, account::account_error_status(error),
              account::account_error_body(error, app_.account_authenticated()));
  }

  // Runs one method's work and turns what it throws into an answer. The order of the clauses
  // matters: ServerBusy derives from IoError and must be caught first, or a second answer would
  // follow the 503, and std::exception has to stay last because it would catch the others.
  template <typename Body>
  void guarded(Kind kind, Body&& body) {
    try {
      body();
    } catch (const core::AccountError& error) {
      record("account", error);
      account_failure(error);
    } catch (const core::UpdateError& error) {
      // Update failures are answered 400 for GET and POST, but count as unexpected (500) for PATCH
      // and DELETE.
      if (kind == Kind::PatchOrDelete) return unexpected(error);
      record("update", error);
      send_error(connection_, 400, error.what());
    } catch (const core::ModelError& error) {
      // Only POST reports a model failure as 502; the other methods answer 500.
      if (kind != Kind::Post) return unexpected(error);
      record("model", error);
      send_error(connection_, 502, error.what());
    } catch (const core::InvalidInput& error) {
      input_failure(kind, error);
    } catch (const ServerBusy&) {
      // The server has answered 503 itself.
    } catch (const core::IoError& error) {
      input_failure(kind, error);
    } catch (const Json::exception& error) {
      input_failure(kind, error);
    } catch (const std::filesystem::filesystem_error& error) {
      input_failure(kind, error);
    } catch (const std::exception& error) {
      unexpected(error);
    }
  }

  void input_failure(Kind kind, const std::exception& error) {
    // Bad input on a GET is answered but not recorded as an application error; it still gets its
    // request log line.
    if (kind != Kind::Get) record("application", error);
    send_error(connection_, 400, error.what());
  }

  // A failure no row of the mapping covers still gets an answer instead of a dropped connection.
  void unexpected(const std::exception& error) {
    record("application", error);
    send_error(connection_, 500, std::string("本地服务出错：") + error.what());
  }

  const KivoHandler& handler_;
  app::KivoApplication& app_;
  Connection& connection_;
  const Request& request_;
  Json body_ = Json::object();
  RouteCaptures captures_;
};

// Brings the bound address into the form host_part produces, so the two compare equal: "::1"
// becomes "[::1]", and "LOCALHOST" becomes "localhost".
std::string normalise_host(std::string host) {
  host = core::text::ascii_lower(host);
  if (host.find(':') != std::string::npos && (host.empty() || host[0] != '[')) host = "[" + host + "]";
  return host;
}

}  // namespace

// The application and the route table are kept by reference and must outlive the handler.
KivoHandler::KivoHandler(app::KivoApplication& app, std::filesystem::path web_root, std::string bound_host,
                         const std::vector<Route>& routes)
    : app_(app), web_root_(std::move(web_root)), routes_(routes) {
  patterns_.reserve(routes_.size());
  for (const Route& route : routes_) {
    // Checked at startup because calling an empty std::function would otherwise fail only when a
    // request reached that row.
    if (!route.operation && !route.stream_operation)
      throw std::invalid_argument("路由没有操作：" + std::string(route.path));
    // Patterns are added in row order, which lets find() use one index for both vectors.
    patterns_.emplace_back(route.path);
  }
  allowed_hosts_ = {"127.0.0.1", "localhost", "[::1]"};
  std::string bound = normalise_host(std::move(bound_host));
  if (!bound.empty() && bound != "0.0.0.0" && bound != "[::]") allowed_hosts_.push_back(bound);
}

const Route* KivoHandler::find(std::string_view method, std::string_view path, RouteCaptures& captures) const {
  if (path.empty() || path.front() != '/') return nullptr;  // "*" or a relative form names no row
  const auto segments = path_segments(path);
  // The first fitting row wins, so where two patterns overlap, their order in the table decides.
  for (size_t i = 0; i < routes_.size(); ++i)
    if (routes_[i].method == method && patterns_[i].match(segments, &captures)) return &routes_[i];
  return nullptr;
}

void KivoHandler::handle(Connection& connection) const { RequestHandling(*this, connection).run(allowed_hosts_); }

std::filesystem::path default_web_root() { return platform::program_folder() / "web"; }

// The policy limits the page to its own origin: inline scripts, inline styles and resources from
// other hosts are blocked by the browser, with data: images the one exception. Framing is denied
// twice, for browsers that know only the older header.
core::Headers security_headers() {
  return {{"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"},
          {"Content-Security-Policy",
           "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
           "frame-ancestors 'none'"}};
}

namespace {

// Control characters of the request line are written as \xHH, so a request cannot forge or break lines
// of the log.
std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets UTF-8 text through unchanged. A newline becomes the four characters \x0a.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void log_request(const Request& request, int status) {
  core::log_line("[Kivo] " + request.client_address + " \"" + log_safe(request.request_line) + "\" " +
                 std::to_string(status) + " -");
}

namespace {

std::string answer_bytes(int status, std::string_view content_type, std::string_view bytes, bool head_only) {
  core::Headers headers = {{"Server", SERVER_VERSION},
                           {"Date", http_date()},
                           {"Content-Type", std::string(content_type)},
                           {"Content-Length", std::to_string(bytes.size())}};
  for (auto& header : security_headers()) headers.push_back(std::move(header));
  return build_response(status, headers, head_only ? std::string_view() : bytes);
}

// Building the body as a JSON value escapes quotes and line breaks that an exception text may
// contain.
std::string error_json(std::string_view message) {
  core::Json body = core::Json::object();
  body["error"] = std::string(message);
  return core::dumps(body);
}

}  // namespace

void send_bytes(Connection& connection, int status, std::string_view content_type, std::string_view bytes) {
  // Logged before the write, so the line appears even when the client has already gone away.
  log_request(connection.request(), status);
  // An answer to HEAD carries the head only, with the length the body would have.
  bool head_only = connection.request().method == "HEAD";
  connection.write(answer_bytes(status, content_type, bytes, head_only));
}

void send_json(Connection& connection, int status, const core::Json& value) {
  send_bytes(connection, status, "application/json; charset=utf-8", core::dumps(value));
}

void send_error(Connection& connection, int status, std::string_view message) {
  send_bytes(connection, status, "application/json; charset=utf-8", error_json(message));
}

// The largest body is 18,000,000 bytes and the budget 67,108,864: three take 54,000,000 and fit, a
// fourth would need 72,000,000. Fields not set here keep the defaults of ServerLimits.
ServerLimits local_server_limits() {
  ServerLimits limits;
  // One user's page: a few requests at a time, one held per running chat. Far above that is a flood.
  limits.max_connections = 128;
  // Three bodies of the largest size at once; the page sends one at a time, and the bound keeps a flood
  // of large posts (which need no token outside /api/) to a fixed amount of memory.
  limits.body_budget = size_t{64} << 20;
  return limits;
}

void configure_local_server(HttpServer& server) {
  server.set_limits(local_server_limits());
  server.set_refusal_logger(log_request);
  // The writer gets only a status and a message, not the request, so it cannot recognise HEAD and
  // always includes the body.
  server.set_refusal_writer([](int status, std::string_view message) {
    return answer_bytes(status, "application/json; charset=utf-8", error_json(message), false);
  });
}

}  // namespace kivo::server
