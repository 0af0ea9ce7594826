/*
 * Runs a small HTTP server inside the test process. One thread accepts connections and hands each
 * to a worker, which reads a single request, records it, asks the test's handler for the answer,
 * sends it and closes the connection. The recorded requests and the list of workers share one
 * mutex, and the destructor ends the acceptor before it collects the workers.
 */
#include "account/fake_account_service.hpp"

#include <stdexcept>

#include "core/text.hpp"

namespace kivo::account::testing {
namespace {

using kivo::testing::NO_SOCKET;
using kivo::testing::SocketHandle;

SocketHandle bound_socket(int& port, int backlog) {
  // Port 0 lets the system pick a free port, which is then read back from the socket for the
  // caller.
  const SocketHandle socket = kivo::testing::bind_tcp("127.0.0.1", 0, backlog, true);
  port = kivo::testing::local_port(socket);
  return socket;
}

bool send_all(SocketHandle socket, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // One call may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // offset 4 with 6 left.
    const long n = kivo::testing::send_some(socket, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request; false when the peer went away or the head is not HTTP.
bool read_request(SocketHandle socket, FakeRequest& request) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  // All of the data is searched again after each read, so a blank line split across two reads is
  // still found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!kivo::testing::wait_readable(socket, 5000)) return false;
    const long n = kivo::testing::receive_some(socket, buffer, sizeof buffer);
    if (n <= 0 || data.size() > (1 << 20)) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  const std::vector<std::string> lines = core::text::split(data.substr(0, head_end), '\n');
  // Splitting at '\n' leaves a '\r' at the end of each line, which trim removes.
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
  // A read may already have brought part of the body along with the head. With a length of 10 and
  // 3 bytes here, the loop below waits for the other 7; without a Content-Length it does not run.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    if (!kivo::testing::wait_readable(socket, 5000)) return false;
    const long n = kivo::testing::receive_some(socket, buffer, sizeof buffer);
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
  // The socket is bound before the thread starts, so port_ is fixed by the time base_url() can be
  // called.
  listen_fd_ = bound_socket(port_, 64);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAccountService::~FakeAccountService() {
  stop_ = true;
  // Once the acceptor has ended no worker can be added, so the list taken below is complete.
  acceptor_.join();
  kivo::testing::close_socket(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The workers are moved out and joined without the lock, because serve() needs the same mutex
    // and joining under it could deadlock.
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
    // The 50 ms limit lets the loop notice stop_ even when nobody connects.
    if (!kivo::testing::wait_readable(listen_fd_, 50)) continue;
    const SocketHandle socket = kivo::testing::accept_connection(listen_fd_);
    if (socket == NO_SOCKET) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, socket] { serve(socket); });
  }
}

void FakeAccountService::serve(SocketHandle socket) {
  FakeRequest request;
  if (read_request(socket, request)) {
    {
      // The request is recorded before the handler runs, so a handler that calls count() already
      // sees its own request. The lock is released first, since count() takes it too.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const FakeResponse response = handler_(request);
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nContent-Type: " + response.content_type +
        "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
    send_all(socket, out);
  }
  kivo::testing::shutdown_both(socket);
  kivo::testing::close_socket(socket);
}

int closed_port() {
  int port = 0;
  kivo::testing::close_socket(bound_socket(port, 0));
  return port;
}

}  // namespace kivo::account::testing
