#pragma once
// A tiny HTTP/1.1 server on a loopback address for client tests: one connection at a time, plain or TLS.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.hpp"

namespace kivo::core::testing {

struct ReceivedRequest {
  std::string method, target, head, body;  // head: the request line and header lines as sent
  // Case-insensitive header lookup; nullopt when the header was not sent.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
 public:
  // The handler returns the whole raw answer, or nullopt to hold the connection open without answering.
  using Handler = std::function<std::optional<std::string>(const ReceivedRequest&)>;
  // `tls`, when given, is owned by the caller and must outlive the server.
  LoopbackServer(const std::string& address, Handler handler, SSL_CTX* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void serve();
  void handle(kivo::testing::SocketHandle socket);

  std::string address_;
  Handler handler_;
  SSL_CTX* tls_;
  kivo::testing::SocketHandle listener_ = kivo::testing::NO_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// A plain answer with Content-Length and the given extra header lines ("Name: value\r\n" each).
std::string http_answer(int status, const std::string& body, const std::string& extra_headers = "");

// A throwaway CA and a server certificate for 127.0.0.2 signed by it.
struct TestCertificates {
  TestCertificates();
  ~TestCertificates();
  std::string ca_pem;
  SSL_CTX* server_context = nullptr;
};

}  // namespace kivo::core::testing
