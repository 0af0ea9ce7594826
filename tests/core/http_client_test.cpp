/*
 * Runs http_request against a local server and checks what was sent, what came back, and which
 * HttpFailure kind each fault maps to. A test hands LoopbackServer a handler that returns the raw
 * answer, or nullopt to leave the request hanging. The server records the requests it receives, so
 * a test can inspect them after the exchange. Failing requests go through failure_kind, which
 * turns the exception into a value to compare. The closing test needs no server; it covers URL
 * encoding and form decoding.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/random.hpp"
#include "loopback_server.hpp"
#include "support/closed_port.hpp"
#include "support/environment.hpp"

namespace kivo::core {
namespace {

using testing::http_answer;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// Restores KIVO_CA_BUNDLE (and drops it for the test) so tests do not see each other's setting.
class HttpClientTest : public ::testing::Test {
 protected:
  // The value is copied before the variable is removed, because the pointer from getenv may not
  // survive a change to the environment.
  void SetUp() override {
    if (const char* value = std::getenv("KIVO_CA_BUNDLE")) saved_ = value;
    kivo::testing::unset_env("KIVO_CA_BUNDLE");
  }
  void TearDown() override {
    if (saved_)
      kivo::testing::set_env("KIVO_CA_BUNDLE", saved_->c_str());
    else
      kivo::testing::unset_env("KIVO_CA_BUNDLE");
  }
  // Expects the request to fail. A request that succeeds is recorded as a test failure, so the
  // Other returned after it cannot pass for a real result. The reason is written only when an
  // HttpFailure was caught.
  static HttpFailure::Kind failure_kind(const HttpRequest& request, std::string* reason = nullptr) {
    try {
      http_request(request);
    } catch (const HttpFailure& failure) {
      if (reason) *reason = failure.reason();
      return failure.kind();
    }
    ADD_FAILURE() << "request to " << request.url << " succeeded";
    return HttpFailure::Kind::Other;
  }
  // Empty when the variable was not set before the test, which TearDown must tell apart from a
  // variable set to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(HttpClientTest, StatusHeadersAndBodyRoundTrip) {
  LoopbackServer server("127.0.0.2", [](const ReceivedRequest&) {
    return http_answer(201, "{\"ok\": true}", "X-Reply: yes\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/api/x?q=1";
  request.headers = {{"Authorization", "Bearer t"}, {"X-Empty", ""}};
  // The character outside ASCII takes three bytes in UTF-8, so a length counted in characters
  // would cut the body short at the server.
  request.body = "{\"a\": \"中\"}";
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"ok\": true}");
  EXPECT_EQ(response.header("x-reply"), "yes");
  // Lookup ignores case, and a repeated header yields its first value. A header that is absent
  // reads as an empty string.
  EXPECT_EQ(response.header("SET-COOKIE"), "a=1");
  EXPECT_EQ(response.header("missing"), "");
  EXPECT_EQ(response.effective_url, request.url);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/x?q=1");
  EXPECT_EQ(seen[0].body, request.body);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  // On the server side an absent header is nullopt, which does not equal \"\". This therefore
  // proves that a header with an empty value is really sent.
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  // The client must not add headers the caller did not ask for. An Expect header, for one, could
  // make it wait for an interim answer before sending the body.
  EXPECT_FALSE(seen[0].header("Content-Type").has_value()) << seen[0].head;
  EXPECT_FALSE(seen[0].header("Expect").has_value()) << seen[0].head;
}

TEST_F(HttpClientTest, MethodsCarryTheirBodies) {
  LoopbackServer server("127.0.0.2", [](const ReceivedRequest&) { return http_answer(200, "done"); });
  // POST without a body and DELETE with one are the unusual pairs; the method must reach the
  // server unchanged either way.
  struct Case {
    const char* method;
    const char* body;
  } cases[] = {{"GET", ""}, {"POST", ""}, {"PUT", "p"}, {"PATCH", "{\"x\":1}"}, {"DELETE", ""}, {"DELETE", "d"}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = server.base_url() + "/m";
    request.body = c.body;
    request.headers = {{"Content-Type", "application/json"}};
    EXPECT_EQ(http_request(request).body, "done") << c.method;
  }
  auto seen = server.requests();
  // The requests went out one after another, so entry i belongs to case i. The size check must
  // stop the test on a mismatch, or the loop could index past the cases.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
    EXPECT_EQ(seen[i].header("Content-Type").value_or(""), "application/json") << seen[i].head;
  }
}

TEST_F(HttpClientTest, RedirectsKeepOnlyTheLastHeaders) {
  LoopbackServer server("127.0.0.2", [](const ReceivedRequest& r) {
    if (r.target == "/start") return http_answer(302, "", "Location: /final\r\nX-Hop: 1\r\n");
    return http_answer(200, "final", "X-Final: 1\r\n");
  });
  HttpRequest request;
  request.url = server.base_url() + "/start";
  // Redirects are not followed unless asked for: the 302 comes back as an ordinary response, not
  // as a failure.
  EXPECT_EQ(http_request(request).status, 302);
  request.follow_redirects = true;
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "final");
  // X-Hop came with the 302. Headers of an earlier hop must not mix with those of the final
  // answer.
  EXPECT_EQ(response.header("X-Hop"), "");
  EXPECT_EQ(response.header("X-Final"), "1");
  EXPECT_EQ(response.effective_url, server.base_url() + "/final");
}

TEST_F(HttpClientTest, LargeAnswersAndStoppedStreams) {
  std::string big(5000, 'z');
  LoopbackServer server("127.0.0.2", [&](const ReceivedRequest& r) -> std::optional<std::string> {
    // With no Content-Length the body ends when the connection closes, so the client can notice
    // the limit only by counting bytes as they arrive.
    if (r.target == "/unsized") return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big;
    return http_answer(200, big);
  });
  HttpRequest request;
  request.max_response_bytes = 100;
  for (const char* path : {"/sized", "/unsized"}) {
    request.url = server.base_url() + path;
    EXPECT_EQ(failure_kind(request), HttpFailure::Kind::TooLarge) << path;
  }
  // Zero means no limit, so the 5000 bytes pass where 100 stopped them before.
  request.max_response_bytes = 0;
  request.url = server.base_url() + "/sized";
  std::string streamed;
  // With on_data set, the pieces go to the callback and the response body stays empty. Returning
  // true asks for more; returning false ends the request as Aborted.
  request.on_data = [&](std::string_view piece) {
    streamed.append(piece);
    return true;
  };
  HttpResponse response = http_request(request);
  EXPECT_EQ(streamed, big);
  EXPECT_EQ(response.body, "");
  request.on_data = [](std::string_view) { return false; };
  EXPECT_EQ(failure_kind(request), HttpFailure::Kind::Aborted);
}

TEST_F(HttpClientTest, RefusedConnectionIsConnectKind) {
  // Keeping the port bound stops another program from taking it and answering during the test.
  const kivo::testing::ClosedPort closed("127.0.0.2");  // bound, never listening
  HttpRequest request;
  request.url = "http://127.0.0.2:" + std::to_string(closed.port()) + "/";
  std::string reason;
  EXPECT_EQ(failure_kind(request, &reason), HttpFailure::Kind::Connect);
  EXPECT_NE(reason.find("127.0.0.2"), std::string::npos) << reason;
}

TEST_F(HttpClientTest, SilentServerIsTimeoutKind) {
  LoopbackServer server("127.0.0.2", [](const ReceivedRequest&) { return std::nullopt; });
  HttpRequest request;
  request.url = server.base_url() + "/slow";
  request.total_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_kind(request), HttpFailure::Kind::Timeout);
  // The bound is ten times the timeout, so a slow machine still passes while a client that ignores
  // the timeout fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HttpClientTest, AbortCheckEndsARequestWhoseAnswerIsHeld) {
  LoopbackServer server("127.0.0.2", [](const ReceivedRequest& r) -> std::optional<std::string> {
    if (r.target == "/quick") return http_answer(200, "quick");
    return std::nullopt;  // held until the server stops
  });
  // The stopper thread writes this while the request reads it through abort_check, hence the
  // atomic.
  std::atomic<bool> stop{false};
  HttpRequest request;
  request.method = "POST";
  request.body = "{}";
  // Far longer than the test should take, so that the abort and not the timeout ends the held
  // request.
  request.total_timeout = 20s;
  request.abort_check = [&] { return stop.load(); };
  // A check that never fires leaves an ordinary exchange alone.
  request.url = server.base_url() + "/quick";
  EXPECT_EQ(http_request(request).body, "quick");

  request.url = server.base_url() + "/held";
  std::atomic<std::chrono::steady_clock::time_point> stopped_at{};
  std::thread stopper([&] {
    // The quick request is already counted, so a second entry means the held one has arrived. The
    // wait gives up after 500 rounds of 10 ms, about 5 seconds, so the thread finishes even if
    // that request never comes.
    for (int i = 0; i < 500 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // the request now waits for its answer
    // The time is stored before the flag is raised, so it is already set when the request reacts
    // to the flag.
    stopped_at = std::chrono::steady_clock::now();
    stop = true;
  });
  std::string reason;
  EXPECT_EQ(failure_kind(request, &reason), HttpFailure::Kind::Aborted) << reason;
  // Taken before the join, so that waiting for the thread does not count towards the delay.
  const auto returned = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(returned - stopped_at.load(), 2s);
  // Still two requests: the aborted one was not sent again.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, MalformedUrlIsOtherKind) {
  HttpRequest request;
  // The bracket opens an IPv6 address that is never closed.
  request.url = "http://[bad";
  EXPECT_EQ(failure_kind(request), HttpFailure::Kind::Other);
  request.url = "file:///etc/passwd";  // only http and https are spoken
  EXPECT_EQ(failure_kind(request), HttpFailure::Kind::Other);
}

TEST_F(HttpClientTest, ExtraCaBundleIsTrusted) {
  testing::TestCertificates certificates;
  LoopbackServer server(
      "127.0.0.2", [](const ReceivedRequest&) { return http_answer(200, "secure"); }, certificates.server_context);
  HttpRequest request;
  request.url = server.base_url() + "/tls";
  request.total_timeout = 5s;
  std::string reason;
  // Without the bundle the test authority is unknown, so the handshake must fail. The same request
  // then succeeds once the variable is set, which shows that it is read after the first call and
  // not fixed at startup.
  EXPECT_EQ(failure_kind(request, &reason), HttpFailure::Kind::Tls) << reason;

  std::filesystem::path bundle = std::filesystem::temp_directory_path() / ("kivo-test-ca-" + new_id() + ".pem");
  std::ofstream(bundle, std::ios::binary) << certificates.ca_pem;
  kivo::testing::set_env("KIVO_CA_BUNDLE", bundle);
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secure");

  // A bundle that cannot be found fails the request and names the variable, instead of being
  // ignored in favour of the system's certificates.
  kivo::testing::set_env("KIVO_CA_BUNDLE", bundle.string() + ".missing");
  EXPECT_EQ(failure_kind(request, &reason), HttpFailure::Kind::Tls);
  EXPECT_NE(reason.find("KIVO_CA_BUNDLE"), std::string::npos) << reason;
  std::filesystem::remove(bundle);
}

// A space becomes %20, not a plus sign, and text outside ASCII is escaped byte by byte. Decoding
// each encoded form must give back the plain text.
TEST(UrlEncoding, QueryComponentsAndForms) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"abc-._~XYZ019", "abc-._~XYZ019"},
      {"a b", "a%20b"},
      {"a+b&c=d/e?", "a%2Bb%26c%3Dd%2Fe%3F"},
      {"中", "%E4%B8%AD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.plain), c.encoded);
    EXPECT_EQ(form_decode(c.encoded), c.plain);
  }
  // Form decoding also turns a plus into a space and takes hex digits in either case. Escapes that
  // are malformed or cut short, like %zz and %4, stay as they are.
  EXPECT_EQ(form_decode("a+b%2b%zz%4"), "a b+%zz%4");
  EXPECT_EQ(form_decode("%e4%b8%ad"), "中");
}

}  // namespace
}  // namespace kivo::core
