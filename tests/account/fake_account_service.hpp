#pragma once
// A scriptable account service on 127.0.0.1 (port chosen by the system): each request is answered by
// the test's handler on its own thread, and every request is recorded.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "support/socket.hpp"

namespace kivo::account::testing {

struct FakeRequest {
  std::string method;
  std::string path;
  core::Headers headers;
  std::string body;
  std::string header(std::string_view name) const;  // "" when absent
  core::Json json() const;                          // the body parsed; null when it is not JSON
};

struct FakeResponse {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waits before answering, to widen races on purpose
};

FakeResponse json_response(int status, const core::Json& body);

class FakeAccountService {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeAccountService(Handler handler);
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  std::string base_url() const;  // http://127.0.0.1:PORT
  std::vector<FakeRequest> requests() const;
  int count(std::string_view path) const;

 private:
  void accept_loop();
  void serve(kivo::testing::SocketHandle socket);

  Handler handler_;
  kivo::testing::SocketHandle listen_fd_ = kivo::testing::NO_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<FakeRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_port();

}  // namespace kivo::account::testing
