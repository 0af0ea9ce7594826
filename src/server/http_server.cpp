#include "server/http_server.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility> (mingw's C++20 headers do not bring it).
#include <utility>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/memory_release.hpp"
#include "platform/sockets.hpp"

namespace kivo::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeadBytes = 65536;
using Clock = std::chrono::steady_clock;

// Connection sockets do not block: every read and write waits for its socket against its own deadline.
// (A blocking send would not do: once its send timeout passes, Asio waits on for room without end.)
// Waits until the socket can be read (data, end of stream or an error: the read tells which) or written.
// False when the deadline passes first.
bool wait_for(platform::NativeSocket socket, platform::SocketEvent event, Clock::time_point deadline,
              platform::Env& env) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - env.steady_now());
    if (left.count() <= 0) return false;
    switch (platform::wait_for_socket(socket, event, left)) {
      case platform::SocketWait::Ready:
      case platform::SocketWait::Condition:
        return true;
      case platform::SocketWait::Failed:
        return false;
      case platform::SocketWait::TimedOut:
      case platform::SocketWait::Interrupted:
        break;
    }
  }
}

bool wait_readable(platform::NativeSocket socket, Clock::time_point deadline, platform::Env& env) {
  return wait_for(socket, platform::SocketEvent::Readable, deadline, env);
}

// A non-blocking read or write that found nothing to do (a wait that woke without cause).
bool would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

std::string plain_refusal(int status, std::string_view message) {
  return build_response(
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", std::to_string(message.size())}},
      message);
}

// What every connection of one server shares: its limits, its refusal hooks and the body budget.
// The server's contacts with the system besides its sockets (clock reads and thread starts) go through
// `env`.
struct Shared {
  platform::Env* env = &platform::Env::system();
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

// What the parser is given differs from the bytes sent in three ways, each a rule of the frame:
// - a line ending in a bare LF gets its CR;
// - when the request line has control bytes, they and '%' are percent-escaped (and taken back from the
//   method and target the parser hands over): the target is taken as sent, and the log line escapes them;
// - Content-Length and Transfer-Encoding come under a stand-in name (as does a name already starting
//   with it), so the parser takes no part in framing the body: what a length means and which
//   combinations are refused is the frame's to decide (its texts, a length the handler reads by its rules).
constexpr std::string_view kStandIn = "Kivo-Frame-";
// The frame's scan holds what a client may send to kMaxHeadBytes (and one read beyond); the form the
// parser gets is at most three times as long (escapes).
constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxParsedHeadBytes = 3 * (kMaxHeadBytes + kReadChunk);

bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool starts_with_stand_in(std::string_view name) {
  return name.size() >= kStandIn.size() && lower_equals(name.substr(0, kStandIn.size()), "kivo-frame-");
}

bool is_framing_name(std::string_view name) {
  return lower_equals(name, "content-length") || lower_equals(name, "transfer-encoding") || starts_with_stand_in(name);
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Calls `each(line, is_first, ended_by_bare_lf)` for every line of a complete head, without its line end;
// false stops.
template <typename Each>
void for_each_line(std::string_view head, Each&& each) {
  for (size_t pos = 0, index = 0; pos < head.size(); ++index) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    const bool bare_lf = line.empty() || line.back() != '\r';
    if (!bare_lf) line.remove_suffix(1);
    if (!each(line, index == 0, bare_lf)) return;
    pos = end + 1;
  }
}

std::string_view field_name(std::string_view line) {
  const size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// The head as the parser takes it: `head` itself when it needs none of the changes, else `scratch`.
std::string_view parser_form(std::string_view head, std::string& scratch, bool& escaped) {
  bool rewrite = false;
  for_each_line(head, [&](std::string_view line, bool first, bool bare_lf) {
    if (first) escaped = std::any_of(line.begin(), line.end(), is_control);
    rewrite = rewrite || bare_lf || (first ? escaped : is_framing_name(field_name(line)));
    return true;
  });
  if (!rewrite) return head;
  scratch.clear();
  scratch.reserve(head.size() + 64);
  for_each_line(head, [&](std::string_view line, bool first, bool) {
    if (first && escaped) {
      for (char c : line) {
        if (!is_control(c) && c != '%') {
          scratch += c;
          continue;
        }
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        scratch += escape;
      }
    } else {
      if (!first && is_framing_name(field_name(line))) scratch += kStandIn;
      scratch += line;
    }
    scratch += "\r\n";
    return true;
  });
  return scratch;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Takes back parser_form's escapes: every '%' of an escaped line is one of them.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A header value as the frame keeps it: trimmed of Unicode blanks too (the parser trims spaces and tabs).
std::string field_value(std::string_view value) {
  if (value.empty()) return {};
  const auto front = static_cast<unsigned char>(value.front());
  const auto back = static_cast<unsigned char>(value.back());
  if (front < 0x80 && back < 0x80 && !std::isspace(front) && !std::isspace(back)) return std::string(value);
  return core::text::trim(value);
}

// Beast's request parser, keeping what the frame needs in a Request. Bodies never go through it: the frame
// reads them by its own Content-Length rules.
class HeadParser final : public http::basic_parser<true> {
 public:
  HeadParser(Request& request, bool escaped) : request_(request), escaped_(escaped) {
    header_limit(kMaxParsedHeadBytes);
    body_limit(0);
    eager(false);
  }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  std::string taken(string_view text) const {
    std::string_view view(text.data(), text.size());
    return escaped_ ? unescape(view) : std::string(view);
  }

  void on_request_impl(http::verb, string_view method, string_view target, int version, error_code&) override {
    request_.method = taken(method);
    request_.target = taken(target);
    request_.version = version == 11 ? "HTTP/1.1" : "HTTP/1.0";  // the parser takes no other
    std::string_view whole = request_.target;
    size_t cut = whole.find_first_of("?#");
    request_.path = std::string(whole.substr(0, cut));
    if (cut != std::string_view::npos && whole[cut] == '?') {
      std::string_view rest = whole.substr(cut + 1);
      request_.query = std::string(rest.substr(0, rest.find('#')));
    }
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
    std::string_view sent(name.data(), name.size());
    if (starts_with_stand_in(sent)) sent.remove_prefix(kStandIn.size());
    request_.headers.emplace_back(std::string(sent), field_value(std::string_view(value.data(), value.size())));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  bool escaped_;
};

// Reads the request line and header fields of a complete head (as found by head_length). False for a head
// that is not HTTP as the frame takes it; the caller answers 400.
bool parse_head(std::string_view head, Request& request) {
  for_each_line(head, [&](std::string_view line, bool, bool) {
    request.request_line = std::string(line);
    return false;
  });
  std::string scratch;
  bool escaped = false;
  std::string_view form = parser_form(head, scratch, escaped);
  HeadParser parser(request, escaped);
  boost::system::error_code ec;
  parser.put(asio::buffer(form.data(), form.size()), ec);
  return !ec && parser.is_done();
}

class SocketConnection final : public Connection {
 public:
  SocketConnection(tcp::socket socket, Shared& shared) : socket_(std::move(socket)), shared_(shared) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
  }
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
    auto deadline = shared_.env->steady_now() + shared_.limits.head_deadline;
    char chunk[kReadChunk];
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
      if (!wait_readable(socket_.native_handle(), deadline, *shared_.env)) return false;  // too slow: cut off
      size_t got = socket_.read_some(asio::buffer(chunk), ec);
      if (would_block(ec)) continue;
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
      if (!wait_readable(socket_.native_handle(), shared_.env->steady_now() + shared_.limits.idle_timeout,
                         *shared_.env))
        throw core::IoError("请求内容不完整");
      size_t n = socket_.read_some(asio::buffer(body.data() + got, length - got), ec);
      if (would_block(ec)) continue;
      if (ec || n == 0) throw core::IoError("请求内容不完整");
      got += n;
    }
    body_taken_ += length;
    return body;
  }

  // Each part of the bytes must find room within the idle timeout of the one before: a client that stops
  // reading loses the connection, and its thread is free again.
  bool write(std::string_view bytes) override {
    while (!broken_ && !bytes.empty()) {
      boost::system::error_code ec;
      const size_t sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(std::min(sent, bytes.size()));
      if (would_block(ec)) {
        if (!wait_for(socket_.native_handle(), platform::SocketEvent::Writable,
                      shared_.env->steady_now() + shared_.limits.idle_timeout, *shared_.env))
          broken_ = true;
      } else if (ec) {
        broken_ = true;
      }
    }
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
      const auto deadline = shared_.env->steady_now() + kLingerTime;
      size_t left = std::min(unread, kLingerBytes);
      while (left > 0 && wait_readable(socket_.native_handle(), deadline, *shared_.env)) {
        size_t n = socket_.read_some(asio::buffer(sink, std::min(left, sizeof sink)), ec);
        if (would_block(ec)) continue;
        if (ec || n == 0) break;
        left -= n;
      }
    } else {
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
  auto held = std::make_shared<tcp::socket>(std::move(socket));  // a std::function must be copyable
  shared.env->start_thread(thread_name, [self, held] { worker(self, std::move(*held)); }).detach();
}

void HttpServer::Impl::worker(std::shared_ptr<Impl> self, tcp::socket socket) {
  constexpr auto kIdleLimit = std::chrono::seconds(30);
  Worker me;
  while (true) {
    self->serve_connection(std::move(socket));
    self->active.fetch_sub(1);
    std::unique_lock lock(self->mutex);
    self->idle.push_back(&me);
    if (!me.cv.wait_until(lock, self->shared.env->steady_now() + kIdleLimit, [&] { return me.slot.has_value(); })) {
      std::erase(self->idle, &me);
      return;
    }
    socket = std::move(*me.slot);
    me.slot.reset();
  }
}

HttpServer::HttpServer(Handler handler, std::string thread_name, platform::Env& env) : impl_(std::make_shared<Impl>()) {
  impl_->shared.env = &env;
  impl_->handler = std::move(handler);
  impl_->thread_name = std::move(thread_name);
}

HttpServer::~HttpServer() { close(); }

namespace {

// Socket errors in the system's words (std::system_category of mingw's library knows no Winsock numbers).
class SocketErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "socket"; }
  std::string message(int error) const override { return platform::socket_error_text(error); }
};

[[noreturn]] void throw_socket_error(const boost::system::error_code& ec) {
  static const SocketErrorCategory category;
  throw std::system_error(ec.value(), category, platform::socket_error_text(ec.value()));
}

}  // namespace

void HttpServer::bind(const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::system_error(EADDRNOTAVAIL, std::generic_category(), "无效的监听地址：" + host);
  tcp::endpoint endpoint(address, port);
  tcp::acceptor acceptor(impl_->io);
  acceptor.open(endpoint.protocol());
  platform::claim_listening_address(acceptor.native_handle());
  acceptor.bind(endpoint, ec);
  if (ec) throw_socket_error(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw_socket_error(ec);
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
  const platform::NativeSocket listening = impl_->acceptor.native_handle();
  while (!stop.is_set() && impl_->acceptor.is_open()) {
    if (platform::wait_for_socket(listening, platform::SocketEvent::Readable, std::chrono::milliseconds(300)) !=
        platform::SocketWait::Ready)
      continue;
    boost::system::error_code ec;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, ec);
    if (ec) continue;
    // Only this thread adds connections, so the count cannot pass the limit between test and dispatch.
    if (impl_->active.load() >= impl_->shared.limits.max_connections) {
      refuse_busy(socket, impl_->shared);
      continue;
    }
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

std::string http_date(platform::Env& env) {
  // The calendar of <chrono> rather than gmtime_r, which Windows names gmtime_s.
  const auto now = std::chrono::floor<std::chrono::seconds>(env.now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{now - day};
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

}  // namespace kivo::server
