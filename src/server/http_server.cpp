#include "server/http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/memory_release.hpp"

namespace kivo::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeadBytes = 65536;
using Clock = std::chrono::steady_clock;

// Reads wait in poll() against their own deadline; writes keep the socket's send timeout.
void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits until the socket has something to read (data, end of stream or an error: the read tells which).
// False when the deadline passes first.
bool wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string plain_refusal(int status, std::string_view message) {
  return build_response(
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", std::to_string(message.size())}},
      message);
}

// What every connection of one server shares: its limits, its refusal hooks and the body budget.
struct Shared {
  ServerLimits limits;
  RefusalLogger refusal_logger;
  RefusalWriter refusal_writer = plain_refusal;
  std::atomic<size_t> body_bytes{0};

  bool reserve_body(size_t bytes) {
    size_t held = body_bytes.load();
    do {
      if (bytes > limits.body_budget || held > limits.body_budget - bytes) return false;
    } while (!body_bytes.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void release_body(size_t bytes) { body_bytes.fetch_sub(bytes); }
};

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
    // "Host : x" or "\rHost: x" must not pass as a header of another name: names are HTTP tokens.
    constexpr std::string_view kTokenChars =
        "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (field.substr(0, colon).find_first_not_of(kTokenChars) != std::string_view::npos) return false;
    request.headers.emplace_back(std::string(field.substr(0, colon)), core::text::trim(field.substr(colon + 1)));
  }
  return true;
}

class SocketConnection final : public Connection {
 public:
  SocketConnection(tcp::socket socket, Shared& shared) : socket_(std::move(socket)), shared_(shared) {}
  ~SocketConnection() override {
    if (reserved_) shared_.release_body(reserved_);
  }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Reads up to the blank line that ends the head, within the head deadline. Returns false when the
  // client sent no usable head in time.
  bool read_head(bool& malformed) {
    malformed = false;
    boost::system::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
      request_.client_address = remote.address().to_string();
      request_.client_port = remote.port();
    }
    auto local = socket_.local_endpoint(ec);
    if (!ec) {
      request_.local_address = local.address().to_string();
      request_.local_port = local.port();
    }
    auto deadline = Clock::now() + shared_.limits.head_deadline;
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
      scanned = buffer_.size() < 2 ? 0 : buffer_.size() - 2;                // a terminator may straddle two reads
      if (!wait_readable(socket_.native_handle(), deadline)) return false;  // too slow: cut off
      size_t got = socket_.read_some(asio::buffer(chunk), ec);
      if (ec || got == 0) return false;
      buffer_.append(chunk, got);
    }
  }

  const Request& request() const override { return request_; }

  std::string read_body(size_t length) override {
    if (length > 0) {
      if (!shared_.reserve_body(length)) {
        if (shared_.refusal_logger) shared_.refusal_logger(request_, 503);
        write(shared_.refusal_writer(503, BUSY_MESSAGE));
        broken_ = true;  // answered: nothing the handler writes after this goes out
        throw ServerBusy(BUSY_MESSAGE);
      }
      reserved_ += length;
    }
    std::string body;
    size_t from_buffer = std::min(length, buffer_.size());
    body.assign(buffer_, 0, from_buffer);
    buffer_.erase(0, from_buffer);
    body.resize(length);
    size_t got = from_buffer;
    while (got < length) {
      boost::system::error_code ec;
      if (!wait_readable(socket_.native_handle(), Clock::now() + shared_.limits.idle_timeout))
        throw core::IoError("请求内容不完整");
      size_t n = socket_.read_some(asio::buffer(body.data() + got, length - got), ec);
      if (ec || n == 0) throw core::IoError("请求内容不完整");
      got += n;
    }
    body_taken_ += length;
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
    // Closing with unread bytes resets the connection, and a client still sending a body it was refused
    // (413, 503) would lose the answer. Such a body is read away for a short while, bounded in bytes and
    // time; otherwise only what already arrived is.
    char sink[16384];
    const size_t unread = unread_body_bytes();
    if (unread > 0) {
      const auto deadline = Clock::now() + kLingerTime;
      size_t left = std::min(unread, kLingerBytes);
      while (left > 0 && wait_readable(socket_.native_handle(), deadline)) {
        size_t n = socket_.read_some(asio::buffer(sink, std::min(left, sizeof sink)), ec);
        if (ec || n == 0) break;
        left -= n;
      }
    } else {
      socket_.non_blocking(true, ec);
      for (int i = 0; i < 16; ++i) {
        size_t n = socket_.read_some(asio::buffer(sink), ec);
        if (ec || n == 0) break;
      }
    }
    socket_.close(ec);
  }

  size_t body_bytes() const { return reserved_; }

 private:
  static constexpr auto kLingerTime = std::chrono::seconds(2);
  static constexpr size_t kLingerBytes = 64u << 20;

  // What the head announced of the body and nobody read (nothing for a head without a usable length).
  size_t unread_body_bytes() const {
    const std::string* length = request_.header("Content-Length");
    if (!length || length->empty() || length->size() > 18 ||
        length->find_first_not_of("0123456789") != std::string::npos)
      return 0;
    const unsigned long long announced = std::stoull(*length);
    const unsigned long long taken = body_taken_ + buffer_.size();
    return announced > taken ? static_cast<size_t>(announced - taken) : 0;
  }

  tcp::socket socket_;
  Shared& shared_;
  std::string buffer_;
  Request request_;
  bool broken_ = false;
  size_t reserved_ = 0;
  size_t body_taken_ = 0;
};

// Answers 503 on the accepting thread without reading the request, so a flood of connections costs no
// threads. The answer is small enough for the socket's send buffer; a client that does not take it loses it.
void refuse_busy(tcp::socket& socket, Shared& shared) {
  boost::system::error_code ec;
  if (shared.refusal_logger) {
    Request request;
    auto remote = socket.remote_endpoint(ec);
    if (!ec) {
      request.client_address = remote.address().to_string();
      request.client_port = remote.port();
    }
    shared.refusal_logger(request, 503);
  }
  socket.non_blocking(true, ec);
  std::string answer = shared.refusal_writer(503, BUSY_MESSAGE);
  socket.write_some(asio::buffer(answer), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  for (int i = 0; i < 4; ++i) {  // what already arrived, so closing does not reset the answer away
    size_t n = socket.read_some(asio::buffer(sink), ec);
    if (ec || n == 0) break;
  }
  socket.close(ec);
}

}  // namespace

std::optional<std::string> framing_fault(const Request& request) {
  int hosts = 0;
  int lengths = 0;
  for (const auto& [name, value] : request.headers) {
    std::string lower = core::text::ascii_lower(name);
    if (lower == "transfer-encoding") return "请求需要 Content-Length";
    if (lower == "host" && ++hosts > 1) return "请求头重复：Host";
    if (lower == "content-length" && (++lengths > 1 || value.find(',') != std::string::npos))
      return "请求头重复：Content-Length";
  }
  return std::nullopt;
}

size_t request_head_length(std::string_view buffer) { return head_length(buffer, 0); }

bool parse_request_head(std::string_view head, Request& request) { return parse_head(head, request); }

const std::string* Request::header(std::string_view name) const {
  std::string wanted = core::text::ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (core::text::ascii_lower(key) == wanted) return &value;
  return nullptr;
}

// Every connection runs on a thread of its own for as long as it lasts, up to the cap of connections (the
// head deadline keeps idle ones from holding the cap for long). Threads are kept for a while
// after their connection ends and reused: creating and ending a thread per request costs more than the
// request itself on machines with many cores (the stack is unmapped on every exit).
struct HttpServer::Impl {
  Handler handler;
  Shared shared;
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
  size_t body_bytes = 0;
  {
    SocketConnection connection(std::move(socket), shared);
    bool malformed = false;
    if (connection.read_head(malformed)) {
      std::optional<std::string> fault;
      if (malformed) {
        if (shared.refusal_logger) shared.refusal_logger(connection.request(), 400);
        connection.write(build_response(400, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "11"}},
                                        "Bad Request"));
      } else if ((fault = framing_fault(connection.request()))) {
        if (shared.refusal_logger) shared.refusal_logger(connection.request(), 400);
        connection.write(shared.refusal_writer(400, *fault));
      } else {
        try {
          handler(connection);
        } catch (const std::exception&) {
          // The handler answers its own failures; anything left means the connection is unusable.
        }
      }
    }
    connection.finish();
    body_bytes = connection.body_bytes();
  }  // the body's share of the budget goes back here
  if (body_bytes >= shared.limits.release_after_body) platform::release_free_memory();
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

void HttpServer::set_refusal_logger(RefusalLogger logger) { impl_->shared.refusal_logger = std::move(logger); }
void HttpServer::set_refusal_writer(RefusalWriter writer) {
  impl_->shared.refusal_writer = writer ? std::move(writer) : RefusalWriter(plain_refusal);
}
void HttpServer::set_limits(const ServerLimits& limits) { impl_->shared.limits = limits; }
const ServerLimits& HttpServer::limits() const { return impl_->shared.limits; }
size_t HttpServer::body_bytes_held() const { return impl_->shared.body_bytes.load(); }

uint16_t HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::host() const { return impl_->host; }
int HttpServer::active_connections() const { return impl_->active.load(); }

void HttpServer::serve_until(const core::Event& stop) {
  platform::return_large_blocks_at_once(impl_->shared.limits.release_after_body);
  int fd = impl_->acceptor.native_handle();
  while (!stop.is_set() && impl_->acceptor.is_open()) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 300);
    if (ready <= 0 || !(pfd.revents & POLLIN)) continue;
    boost::system::error_code ec;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, ec);
    if (ec) continue;
    // Only this thread adds connections, so the count cannot pass the limit between test and dispatch.
    if (impl_->active.load() >= impl_->shared.limits.max_connections) {
      refuse_busy(socket, impl_->shared);
      continue;
    }
    set_send_timeout(socket.native_handle(), impl_->shared.limits.idle_timeout);
    impl_->dispatch(std::move(socket), impl_);  // worker threads hold the state, so they may outlive us
  }
}

void HttpServer::close() {
  boost::system::error_code ec;
  if (impl_ && impl_->acceptor.is_open()) impl_->acceptor.close(ec);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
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
