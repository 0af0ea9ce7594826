#include "account/fake_account_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/text.hpp"

namespace kivo::account::testing {
namespace {

int bound_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request; false when the peer went away or the head is not HTTP.
bool read_request(int fd, FakeRequest& request) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || data.size() > (1 << 20)) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  const std::vector<std::string> lines = core::text::split(data.substr(0, head_end), '\n');
  const std::vector<std::string> first = core::text::split(core::text::trim(lines.at(0)), ' ');
  if (first.size() < 2) return false;
  request.method = first[0];
  request.path = first[1];
  size_t length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string line = core::text::trim(lines[i]);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = core::text::trim(line.substr(colon + 1));
    if (core::text::ascii_lower(name) == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::text::ascii_lower(key) == core::text::ascii_lower(name)) return value;
  }
  return "";
}

core::Json FakeRequest::json() const { return core::try_parse_json(body).value_or(core::Json(nullptr)); }

FakeResponse json_response(int status, const core::Json& body) {
  FakeResponse response;
  response.status = status;
  response.body = core::dumps(body);
  return response;
}

FakeAccountService::FakeAccountService(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = bound_socket(port_);
  if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAccountService::~FakeAccountService() {
  stop_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::string FakeAccountService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeRequest> FakeAccountService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int FakeAccountService::count(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const FakeRequest& request : requests_) n += request.path == path ? 1 : 0;
  return n;
}

void FakeAccountService::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeAccountService::serve(int fd) {
  FakeRequest request;
  if (read_request(fd, request)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const FakeResponse response = handler_(request);
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nContent-Type: " + response.content_type +
        "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
    send_all(fd, out);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int closed_port() {
  int port = 0;
  const int fd = bound_socket(port);
  ::close(fd);
  return port;
}

}  // namespace kivo::account::testing
