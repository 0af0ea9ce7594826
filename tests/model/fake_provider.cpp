#include "model/fake_provider.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/text.hpp"

namespace kivo::test {

namespace {

constexpr const char* HOST = "127.0.0.2";
constexpr size_t MAX_HEAD = 64 * 1024;

std::string lower(std::string_view s) { return core::text::ascii_lower(s); }

int bind_loopback(uint16_t* port_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, HOST, &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind(127.0.0.2:0) failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port_out = ntohs(addr.sin_port);
  return fd;
}

struct TestPki {
  std::filesystem::path dir;
  std::string ca;
  std::string cert;
  std::string key;
  TestPki() {
    char pattern[] = "/tmp/kivo-model-pki-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    ca = (dir / "ca.pem").string();
    cert = (dir / "server.pem").string();
    key = (dir / "server.key").string();
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d +
        "' && printf 'subjectAltName=IP:127.0.0.2\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Kivo Test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.2' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    const std::string command = "(" + script + ") >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
  }
  ~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const TestPki& pki() {
  static const TestPki instance;
  return instance;
}

}  // namespace

// One accepted connection, plain or TLS.
struct FakeProvider::Stream {
  int fd = -1;
  SSL* ssl = nullptr;
  ~Stream() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }
  long read(char* buffer, size_t size) {
    if (ssl) {
      int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    return ::recv(fd, buffer, size, 0);
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                   : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return true;
  }
  return false;
}

core::Json RecordedRequest::json() const { return core::Json::parse(body); }

ScriptedResponse ScriptedResponse::json(const core::Json& body, int status) {
  ScriptedResponse response;
  response.status = status;
  response.body = body.dump();
  return response;
}

FakeProvider::FakeProvider(Transport transport) : transport_(transport) {
  if (transport_ == Transport::Https) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, pki().cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, pki().key.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (context) SSL_CTX_free(context);
      throw std::runtime_error("the fake provider could not load its certificate");
    }
    tls_context_ = context;
  }
  listener_ = bind_loopback(&port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen() failed");
  thread_ = std::thread([this] { serve(); });
}

FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept loop's poll at once
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string FakeProvider::origin() const {
  return std::string(transport_ == Transport::Https ? "https://" : "http://") + HOST + ":" + std::to_string(port_);
}

std::string FakeProvider::url(std::string_view path) const { return origin() + std::string(path); }

void FakeProvider::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void FakeProvider::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest FakeProvider::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) throw std::runtime_error("the fake provider received no request");
  return requests_.back();
}

size_t FakeProvider::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeProvider::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  stop_cv_.notify_all();
}

bool FakeProvider::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const uint64_t released = releases_;
  stop_cv_.wait_for(lock, delay, [&] { return stopping_ || releases_ != released; });
  return !stopping_;
}

ScriptedResponse FakeProvider::next_response(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!queue_.empty()) {
      ScriptedResponse response = std::move(queue_.front());
      queue_.pop_front();
      return response;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  return ScriptedResponse::json({{"error", {{"message", "no scripted response"}}}}, 500);
}

void FakeProvider::serve() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    Stream stream;
    stream.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stream.fd < 0) continue;
    timeval limit{5, 0};  // a stuck client must not hang the test
    ::setsockopt(stream.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(stream.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (tls_context_) {
      stream.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
      SSL_set_fd(stream.ssl, stream.fd);
      if (SSL_accept(stream.ssl) != 1) {
        ERR_clear_error();
        continue;
      }
    }
    handle(stream);
  }
}

void FakeProvider::handle(Stream& stream) {
  std::string data;
  char buffer[16384];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MAX_HEAD) return;
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
    // A TLS hello on the plain port: answer at once, as real servers do, instead of waiting for a head.
    if (!stream.ssl && data[0] == '\x16') {
      stream.write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  RecordedRequest request;
  const std::vector<std::string> lines = core::text::split(std::string_view(data).substr(0, head_end), '\n');
  const std::vector<std::string> first = core::text::split(core::text::trim(lines.at(0)), ' ');
  if (first.size() < 2) return;
  request.method = first[0];
  request.target = first[1];
  const size_t mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  request.query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), core::text::trim(line.substr(colon + 1)));
  }
  size_t length = 0;
  if (request.has_header("Content-Length")) length = std::stoul(request.header("Content-Length"));
  if (lower(request.header("Expect")) == "100-continue" && !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return;
    request.body.append(buffer, static_cast<size_t>(n));
  }

  ScriptedResponse response = next_response(request);
  if (response.delay.count() > 0 && !wait_or_stop(response.delay)) return;
  if (response.drop) return;
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += response.body;
  stream.write_all(out);
}

const std::string& test_ca_file() { return pki().ca; }

void trust_test_ca() { ::setenv("KIVO_CA_BUNDLE", test_ca_file().c_str(), 1); }

}  // namespace kivo::test
