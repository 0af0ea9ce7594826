// A 20-turn conversation with an HTTPS provider 50 ms away: a proxy on loopback holds every piece of data
// 25 ms in each direction and a new connection's first bytes 50 ms more (the TCP handshake's round trip).
// The run goes once over kept connections, as the chat client sends, and once with a new connection per
// turn; printed: the wall time and the TLS handshakes of each.
// Usage: bench_provider_latency [runs]   (one line per run: "kept <ms> <handshakes> fresh <ms> <handshakes>")
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "model/fake_provider.hpp"
#include "model/provider_chat_client.hpp"
#include "support/socket.hpp"

namespace net = kivo::testing;
using Clock = std::chrono::steady_clock;
using kivo::core::Json;

namespace {

constexpr int kTurns = 20;
constexpr auto kOneWay = std::chrono::milliseconds(25);
constexpr auto kConnectRoundTrip = std::chrono::milliseconds(50);

// Copies one direction of a connection, each piece sent once it has waited its delay (pieces keep their order).
void delay_line(net::SocketHandle from, net::SocketHandle to, std::chrono::milliseconds first_extra) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<Clock::time_point, std::string>> pieces;
  bool ended = false;
  std::thread sender([&] {
    std::unique_lock lock(mutex);
    while (true) {
      ready.wait(lock, [&] { return ended || !pieces.empty(); });
      if (pieces.empty()) break;
      auto [due, data] = std::move(pieces.front());
      pieces.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      for (std::string_view rest(data); !rest.empty();) {
        long n = net::send_some(to, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      lock.lock();
    }
    net::shutdown_both(to);
  });
  char buffer[65536];
  auto extra = first_extra;
  while (true) {
    long n = net::receive_some(from, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard lock(mutex);
    pieces.emplace_back(Clock::now() + kOneWay + extra, std::string(buffer, static_cast<size_t>(n)));
    extra = std::chrono::milliseconds(0);
    ready.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ready.notify_one();
  sender.join();
}

class LatencyProxy {
 public:
  explicit LatencyProxy(uint16_t upstream) : upstream_(upstream) {
    listener_ = net::bind_tcp("127.0.0.2", 0, 16, true);
    port_ = net::local_port(listener_);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~LatencyProxy() {
    stopping_ = true;
    net::shutdown_both(listener_);
    thread_.join();
    for (auto& t : connections_) t.join();
    net::close_socket(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      if (!net::wait_readable(listener_, 50)) continue;
      net::SocketHandle client = net::accept_connection(listener_);
      if (client == net::NO_SOCKET) continue;
      connections_.emplace_back([this, client] {
        net::SocketHandle server = net::tcp_socket();
        if (net::connect_tcp(server, "127.0.0.2", upstream_)) {
          std::thread back([&] { delay_line(server, client, std::chrono::milliseconds(0)); });
          delay_line(client, server, kConnectRoundTrip);
          back.join();
        }
        net::close_socket(server);
        net::close_socket(client);
      });
    }
  }
  uint16_t upstream_;
  net::SocketHandle listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

const Json kAnswer = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "好的"}}}}})}};

double run(bool kept, size_t& handshakes) {
  kivo::test::FakeProvider provider(kivo::test::FakeProvider::Transport::Https);
  provider.set_keep_alive(true);
  provider.set_handler([](const kivo::test::RecordedRequest&) { return kivo::test::ScriptedResponse::json(kAnswer); });
  LatencyProxy proxy(provider.port());
  const std::string base = "https://127.0.0.2:" + std::to_string(proxy.port()) + "/v1";
  kivo::model::ProviderChatClient client(base, "k", "m");
  Json history = Json::array({{{"role", "user"}, {"content", "你好"}}});
  const auto start = Clock::now();
  for (int turn = 0; turn < kTurns; ++turn) {
    if (kept) {
      client.chat(history, Json::array());
    } else {
      kivo::core::HttpRequest request;
      request.method = "POST";
      request.url = base + "/chat/completions";
      request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
      request.body = Json{{"model", "m"}, {"messages", history}}.dump();
      kivo::core::http_request(request);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  kivo::core::close_kept_connections();
  handshakes = provider.connection_count();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  kivo::test::trust_test_ca();
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  for (int i = 0; i < runs; ++i) {
    size_t kept_handshakes = 0;
    size_t fresh_handshakes = 0;
    const double kept = run(true, kept_handshakes);
    const double fresh = run(false, fresh_handshakes);
    std::printf("kept %.1f %zu fresh %.1f %zu\n", kept, kept_handshakes, fresh, fresh_handshakes);
  }
  return 0;
}
