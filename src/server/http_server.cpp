#include "server/http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <vector>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivo::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeadBytes = 65536;
constexpr int kSocketTimeoutSeconds = 60;

void set_socket_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kSocketTimeoutSeconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Where the head ends: after the first empty line. Lines may end in CRLF or a bare LF (hand-typed
// requests often use LF only, and waiting for a CRLF that never comes would hold the connection).
// Returns the number of bytes of the head with its terminating empty line, 0 while it is incomplete.
size_t head_length(std::string_view buffer, size_t from) {
  for (size_t i = buffer.find('\n', from); i != std::string_view::npos; i = buffer.find('\n', i + 1)) {
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// Splits the request head into the request line and header fields. Returns false for a head that is not
// HTTP at all; the caller answers 400.
bool parse_head(std::string_view head, Request& request) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < head.size();) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  if (lines.empty()) return false;
  std::string_view line = lines.front();
  request.request_line = std::string(line);
  auto parts = core::text::split(line, ' ');
  if (parts.size() != 3) return false;
  request.method = parts[0];
  request.target = parts[1];
  request.version = parts[2];
  if (request.method.empty() || request.target.empty() || !core::text::starts_with(request.version, "HTTP/"))
    return false;
  std::string_view target = request.target;
  size_t cut = target.find_first_of("?#");
  request.path = std::string(target.substr(0, cut));
  if (cut != std::string_view::npos && target[cut] == '?') {
    std::string_view rest = target.substr(cut + 1);
    request.query = std::string(rest.substr(0, rest.find('#')));
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view field = lines[i];
    if (field.empty()) break;
    if ((field[0] == ' ' || field[0] == '\t') && !request.headers.empty()) {
      request.headers.back().second += " " + core::text::trim(field);  // obsolete line folding
      continue;
    }
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // "Host : x" must not pass as a header of another name (HTTP forbids blanks before the colon).
    if (field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) return false;
    request.headers.emplace_back(std::string(field.substr(0, colon)), core::text::trim(field.substr(colon + 1)));
  }
  return true;
}

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(tcp::socket socket) : socket_(std::move(socket)) {}

  // Reads up to the blank line that ends the head. Returns false when the client sent no usable head.
  bool read_head(bool& malformed) {
    malformed = false;
    try {
      auto endpoint = socket_.remote_endpoint();
      request_.client_address = endpoint.address().to_string();
      request_.client_port = endpoint.port();
    } catch (const std::exception&) {
    }
    char chunk[4096];
    size_t scanned = 0;
    while (true) {
      if (size_t length = head_length(buffer_, scanned)) {
        std::string head = buffer_.substr(0, length);
        buffer_.erase(0, length);
        malformed = !parse_head(head, request_);
        return true;
      }
      if (buffer_.size() > kMaxHeadBytes) {
        malformed = true;
        return true;
      }
      scanned = buffer_.size() < 2 ? 0 : buffer_.size() - 2;  // a terminator may straddle two reads
      boost::system::error_code ec;
      size_t got = socket_.read_some(asio::buffer(chunk), ec);
      if (ec || got == 0) return false;
      buffer_.append(chunk, got);
    }
  }

  const Request& request() const override { return request_; }

  std::string read_body(size_t length) override {
    std::string body;
    size_t from_buffer = std::min(length, buffer_.size());
    body.assign(buffer_, 0, from_buffer);
    buffer_.erase(0, from_buffer);
    body.resize(length);
    size_t got = from_buffer;
    while (got < length) {
      boost::system::error_code ec;
      size_t n = socket_.read_some(asio::buffer(body.data() + got, length - got), ec);
      if (ec || n == 0) throw core::IoError("请求内容不完整");
      got += n;
    }
    return body;
  }

  bool write(std::string_view bytes) override {
    if (broken_) return false;
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) broken_ = true;
    return !broken_;
  }

  void finish() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    // Drain what the client still sends, briefly, so closing does not reset the connection before the
    // client has read the answer.
    socket_.non_blocking(true, ec);
    char sink[4096];
    for (int i = 0; i < 16; ++i) {
      size_t n = socket_.read_some(asio::buffer(sink), ec);
      if (ec || n == 0) break;
    }
    socket_.close(ec);
  }

 private:
  tcp::socket socket_;
  std::string buffer_;
  Request request_;
  bool broken_ = false;
};

}  // namespace

const std::string* Request::header(std::string_view name) const {
  std::string wanted = core::text::ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (core::text::ascii_lower(key) == wanted) return &value;
  return nullptr;
}

// Every connection runs on a thread of its own for as long as it lasts. Threads are kept for a while
// after their connection ends and reused: creating and ending a thread per request costs more than the
// request itself on machines with many cores (the stack is unmapped on every exit).
struct HttpServer::Impl {
  Handler handler;
  RefusalLogger refusal_logger;
  std::string thread_name;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string host;
  uint16_t port = 0;
  std::atomic<int> active{0};

  // Threads waiting for their next connection; each gets it handed over in its own slot, so a
  // connection never waits behind another one.
  struct Worker {
    std::condition_variable cv;
    std::optional<tcp::socket> slot;
  };
  std::mutex mutex;
  std::vector<Worker*> idle;

  void serve_connection(tcp::socket socket);
  void dispatch(tcp::socket socket, const std::shared_ptr<Impl>& self);
  static void worker(std::shared_ptr<Impl> self, tcp::socket socket);
};

void HttpServer::Impl::serve_connection(tcp::socket socket) {
  SocketConnection connection(std::move(socket));
  bool malformed = false;
  if (connection.read_head(malformed)) {
    if (malformed) {
      if (refusal_logger) refusal_logger(connection.request(), 400);
      connection.write(build_response(400, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "11"}},
                                      "Bad Request"));
    } else {
      try {
        handler(connection);
      } catch (const std::exception&) {
        // The handler answers its own failures; anything left means the connection is unusable.
      }
    }
  }
  connection.finish();
}

void HttpServer::Impl::dispatch(tcp::socket socket, const std::shared_ptr<Impl>& self) {
  active.fetch_add(1);
  std::unique_lock lock(mutex);
  if (!idle.empty()) {
    Worker* worker = idle.back();
    idle.pop_back();
    worker->slot.emplace(std::move(socket));
    worker->cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread(&Impl::worker, self, std::move(socket)).detach();
}

void HttpServer::Impl::worker(std::shared_ptr<Impl> self, tcp::socket socket) {
  core::set_thread_name(self->thread_name);
  constexpr auto kIdleLimit = std::chrono::seconds(30);
  Worker me;
  while (true) {
    self->serve_connection(std::move(socket));
    self->active.fetch_sub(1);
    std::unique_lock lock(self->mutex);
    self->idle.push_back(&me);
    if (!me.cv.wait_for(lock, kIdleLimit, [&] { return me.slot.has_value(); })) {
      std::erase(self->idle, &me);
      return;
    }
    socket = std::move(*me.slot);
    me.slot.reset();
  }
}

HttpServer::HttpServer(Handler handler, std::string thread_name) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->thread_name = std::move(thread_name);
}

HttpServer::~HttpServer() { close(); }

void HttpServer::bind(const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::system_error(EADDRNOTAVAIL, std::generic_category(), "无效的监听地址：" + host);
  tcp::endpoint endpoint(address, port);
  tcp::acceptor acceptor(impl_->io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint, ec);
  if (ec) throw std::system_error(ec.value(), std::system_category(), ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::system_error(ec.value(), std::system_category(), ec.message());
  impl_->acceptor = std::move(acceptor);
  impl_->host = host;
  impl_->port = impl_->acceptor.local_endpoint().port();
}

void HttpServer::set_refusal_logger(RefusalLogger logger) { impl_->refusal_logger = std::move(logger); }

uint16_t HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::host() const { return impl_->host; }
int HttpServer::active_connections() const { return impl_->active.load(); }

void HttpServer::serve_until(const core::Event& stop) {
  int fd = impl_->acceptor.native_handle();
  while (!stop.is_set() && impl_->acceptor.is_open()) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 300);
    if (ready <= 0 || !(pfd.revents & POLLIN)) continue;
    boost::system::error_code ec;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, ec);
    if (ec) continue;
    set_socket_timeouts(socket.native_handle());
    impl_->dispatch(std::move(socket), impl_);  // worker threads hold the state, so they may outlive us
  }
}

void HttpServer::close() {
  boost::system::error_code ec;
  if (impl_ && impl_->acceptor.is_open()) impl_->acceptor.close(ec);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string build_response(int status, const core::Headers& headers, std::string_view body) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

}  // namespace kivo::server
