#pragma once
// A scripted model provider for tests: an HTTP or HTTPS server on 127.0.0.2 (port chosen by the system)
// that records every request and answers with the responses it was given, one connection at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "support/socket.hpp"

namespace kivo::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;
  std::string query;
  core::Headers headers;
  std::string body;
  // Case-insensitive; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The body parsed as JSON (throws when it is not JSON).
  core::Json json() const;
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  core::Headers headers = {{"Content-Type", "application/json"}};
  // Waited before answering; cut short by release() (the answer then goes out) or when the server stops.
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection after reading the request, without an answer
  // With keep_alive: after this answer the connection is closed without notice, as a server ending an
  // idle connection does.
  bool close_after = false;
  // Sends the status line of the answer, then closes: an answer that broke off.
  bool cut = false;
  static ScriptedResponse json(const core::Json& body, int status = 200);
};

class FakeProvider {
 public:
  enum class Transport { Http, Https };
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  explicit FakeProvider(Transport transport = Transport::Http);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.2:PORT" (or https), and that followed by `path`.
  std::string origin() const;
  std::string url(std::string_view path = "") const;

  // Responses are used in order; when none is queued the handler answers (on the server's thread), else a
  // 500. Requests are recorded before they are answered.
  void enqueue(ScriptedResponse response);
  void enqueue_json(const core::Json& body, int status = 200) { enqueue(ScriptedResponse::json(body, status)); }
  void set_handler(Handler handler);
  // Answers without "Connection: close" and reads the next request from the same connection, until the
  // client closes it or opens another one (the server serves one connection at a time).
  void set_keep_alive(bool keep) { keep_alive_ = keep; }
  // Connections accepted so far (for HTTPS: TLS handshakes completed).
  size_t connection_count() const;
  // Ends the wait of a response being held by its delay, so it is sent now; later delays wait as given.
  void release();

  std::vector<RecordedRequest> requests() const;
  RecordedRequest last_request() const;  // throws when nothing was received
  size_t request_count() const;

 private:
  struct Stream;
  void serve();
  // Answers one request; false when the connection is to be closed.
  bool handle(Stream& stream);
  bool next_request_arrives(Stream& stream);
  ScriptedResponse next_response(const RecordedRequest& request);
  bool wait_or_stop(std::chrono::milliseconds delay);

  Transport transport_;
  kivo::testing::SocketHandle listener_ = kivo::testing::NO_SOCKET;
  uint16_t port_ = 0;
  void* tls_context_ = nullptr;  // SSL_CTX*, kept out of the header
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  uint64_t releases_ = 0;
  std::atomic<bool> keep_alive_{false};
  size_t connections_ = 0;
  std::deque<ScriptedResponse> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// The PEM file of a CA made for this test process (created on first use); it signs the certificate the
// HTTPS fake presents for 127.0.0.2.
const std::string& test_ca_file();
// Points KIVO_CA_BUNDLE at test_ca_file(); call before the first HTTPS request of the process.
void trust_test_ca();

}  // namespace kivo::test
