#pragma once
// A small synchronous HTTP server: one thread per connection, one request per connection (the answer
// closes it, as HTTP/1.0 does). Both the local API and the account service are served by it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http_client.hpp"  // Headers
#include "core/sync.hpp"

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
  // Case-insensitive lookup of the first header with that name.
  const std::string* header(std::string_view name) const;
};

// The handler's view of one connection after the request head was read.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const Request& request() const = 0;
  // Reads exactly `length` body bytes (some may already be buffered). Throws core::IoError when the
  // client closes early.
  virtual std::string read_body(size_t length) = 0;
  // Writes bytes at once (no buffering). Returns false when the client has gone away.
  virtual bool write(std::string_view bytes) = 0;
};

using Handler = std::function<void(Connection&)>;
// Called for requests the server refuses itself (unparsable head) with what was read of the request
// (client address, request line when there was one) and the status sent.
using RefusalLogger = std::function<void(const Request& request, int status)>;

class HttpServer {
 public:
  explicit HttpServer(Handler handler, std::string thread_name = "kivo-request");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws std::system_error with the operating system's code on failure.
  void bind(const std::string& host, uint16_t port);
  // Set before serving.
  void set_refusal_logger(RefusalLogger logger);
  uint16_t port() const;
  const std::string& host() const;
  // Accepts until `stop` is set, looking at it every 0.3 seconds; each connection gets its own thread.
  void serve_until(const core::Event& stop);
  // Closes the listening socket (connections in progress finish on their own threads).
  void close();
  // Number of connection threads still running.
  int active_connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The reason phrase of a status code ("OK", "Not Found", …).
std::string_view reason_phrase(int status);
// "HTTP/1.0 <status> <reason>\r\n" + headers + "\r\n" + body.
std::string build_response(int status, const core::Headers& headers, std::string_view body);
// The current time in the form of the Date header ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date();

}  // namespace kivo::server
