#pragma once
// A small synchronous HTTP server: one thread per connection, one request per connection (the answer
// closes it, as HTTP/1.0 does). Both the local API and the account service are served by it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/http_client.hpp"  // Headers
#include "core/sync.hpp"
#include "platform/env.hpp"

namespace kivo::server {

struct Request {
  std::string method;        // as sent, e.g. "GET"
  std::string target;        // the request target as sent, e.g. "/api/x?a=b"
  std::string path;          // target without query and fragment, not percent-decoded
  std::string query;         // text after '?', without the fragment
  std::string version;       // "HTTP/1.1"
  std::string request_line;  // e.g. "GET /api/x HTTP/1.1"
  core::Headers headers;
  std::string client_address;
  uint16_t client_port = 0;
  std::string local_address;  // our end of the connection
  uint16_t local_port = 0;
  // Case-insensitive lookup of the first header with that name.
  const std::string* header(std::string_view name) const;
};

// The answer to a client the server cannot take now (too many connections, no room for its body).
inline constexpr const char* BUSY_MESSAGE = "服务繁忙，请稍后再试";

// What one server lets its clients hold. Each program sets its own.
struct ServerLimits {
  // Connections served at once; beyond it the accepting thread answers 503 itself and closes.
  int max_connections = 128;
  // The whole request head must arrive within this time, however slowly it trickles in.
  std::chrono::milliseconds head_deadline{10000};
  // The longest wait for the next bytes of a body, and for a write to make progress.
  std::chrono::milliseconds idle_timeout{60000};
  // Bytes of request bodies held at once across all connections. A body that does not fit is answered
  // 503 before any of it is read; its bytes count until its connection ends.
  size_t body_budget = size_t{64} << 20;
  // After a connection whose body had at least this many bytes, free heap memory goes back to the system.
  size_t release_after_body = size_t{1} << 20;
};

// Thrown by Connection::read_body when the body does not fit in the server's budget. The server has
// answered 503 already; the handler writes nothing more.
class ServerBusy : public core::IoError {
 public:
  using core::IoError::IoError;
};

// The handler's view of one connection after the request head was read.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const Request& request() const = 0;
  // Reads exactly `length` body bytes (some may already be buffered). Throws ServerBusy (after answering
  // 503) when the body does not fit in the server's budget, core::IoError when the client closes early or
  // stops sending.
  virtual std::string read_body(size_t length) = 0;
  // Writes bytes at once (no buffering). Returns false when the client has gone away.
  virtual bool write(std::string_view bytes) = 0;
};

using Handler = std::function<void(Connection&)>;
// Called for requests the server refuses itself (unparsable head) with what was read of the request
// (client address, request line when there was one) and the status sent.
using RefusalLogger = std::function<void(const Request& request, int status)>;
// The whole answer (head and body, in the program's own failure shape) to a request the server refuses
// itself with a message: 400 for framing it does not accept, 503 when busy.
using RefusalWriter = std::function<std::string(int status, std::string_view message)>;

// Why the request head's framing is refused, or nullopt: a repeated Host or Content-Length (also a list
// value "5, 5"), or any Transfer-Encoding (bodies are taken by Content-Length only).
std::optional<std::string> framing_fault(const Request& request);

class HttpServer {
 public:
  // `env` gives the clock and starts the connection threads; it must outlive them (they stay idle for a
  // while after the server is gone).
  explicit HttpServer(Handler handler, std::string thread_name = "kivo-request",
                      platform::Env& env = platform::Env::system());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws std::system_error with the operating system's code on failure.
  void bind(const std::string& host, uint16_t port);
  // Set before serving.
  void set_refusal_logger(RefusalLogger logger);
  void set_refusal_writer(RefusalWriter writer);
  void set_limits(const ServerLimits& limits);
  const ServerLimits& limits() const;
  uint16_t port() const;
  const std::string& host() const;
  // Accepts until `stop` is set, looking at it every 0.3 seconds; each connection gets its own thread, up
  // to the limit of connections.
  void serve_until(const core::Event& stop);
  // Closes the listening socket (connections in progress finish on their own threads).
  void close();
  // Number of connections being served.
  int active_connections() const;
  // Bytes of request bodies held now (see ServerLimits::body_budget).
  size_t body_bytes_held() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The head reader on its own, as the connection uses it: the bytes of the head at the start of `buffer`
// with its terminating blank line (0 while incomplete), and the parse of such a head (false: answer 400).
size_t request_head_length(std::string_view buffer);
bool parse_request_head(std::string_view head, Request& request);

// The reason phrase of a status code ("OK", "Not Found", …).
std::string_view reason_phrase(int status);
// "HTTP/1.0 <status> <reason>\r\n" + headers + "\r\n" + body.
std::string build_response(int status, const core::Headers& headers, std::string_view body);
// The current time in the form of the Date header ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(platform::Env& env = platform::Env::system());

}  // namespace kivo::server
