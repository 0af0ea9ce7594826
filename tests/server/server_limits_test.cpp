// What one client may hold of the shared HTTP server: connections, time for its head and body, and bytes
// of bodies. Each test runs a real server on 127.0.0.1 with limits small enough to reach quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/errors.hpp"
#include "core/sync.hpp"
#include "server/http_server.hpp"
#include "support/fault_env.hpp"
#include "support/process_figures.hpp"
#include "support/raw_http.hpp"
#include "support/socket.hpp"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RawResponse;

// Answers 200 with the length of the body it read; `gate`, when given, holds the answer until set.
class LimitedServer {
 public:
  explicit LimitedServer(const ServerLimits& limits, core::Event* gate = nullptr)
      : server_([this, gate](Connection& connection) { answer(connection, gate); }, "kivo-test-req") {
    server_.set_limits(limits);
    server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.serve_until(stop_); });
  }
  ~LimitedServer() {
    stop_.set();
    thread_.join();
    server_.close();
    for (int i = 0; i < 300 && server_.active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  HttpServer& server() { return server_; }
  uint16_t port() const { return server_.port(); }
  // Waits (at most 3 s) until the server is serving `count` connections.
  bool wait_active(int count) {
    for (int i = 0; i < 300 && server_.active_connections() != count; ++i) std::this_thread::sleep_for(10ms);
    return server_.active_connections() == count;
  }
  std::atomic<int> body_failures{0};

 private:
  void answer(Connection& connection, core::Event* gate) {
    const std::string* length = connection.request().header("Content-Length");
    std::string body;
    try {
      body = connection.read_body(length ? std::stoul(*length) : 0);
    } catch (const ServerBusy&) {
      throw;
    } catch (const core::IoError&) {
      body_failures.fetch_add(1);
      throw;
    }
    if (gate) gate->wait_for(5s);
    std::string text = std::to_string(body.size());
    connection.write(build_response(200, {{"Content-Length", std::to_string(text.size())}}, text));
  }

  HttpServer server_;
  core::Event stop_;
  std::thread thread_;
};

using testing::SocketHandle;

int task_count() { return testing::own_figures().threads; }

long resident_kib() { return testing::own_figures().rss_kib; }

void send_all(SocketHandle fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    long n = testing::send_some(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads until the server closes or `limit` passes.
RawResponse read_answer(SocketHandle fd, std::chrono::milliseconds limit = 3000ms) {
  std::string raw;
  char buffer[65536];
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!testing::wait_readable(fd, static_cast<int>(std::max<long long>(left, 1)))) break;
    long n = testing::receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  return testing::parse_response(raw);
}

// True when the server has closed the connection (end of stream or reset).
bool closed_by_server(SocketHandle fd) {
  if (!testing::wait_readable(fd, 0)) return false;
  char byte;
  return testing::receive_some(fd, &byte, 1) <= 0;  // readable: the receive does not wait
}

TEST(ServerLimits, ConnectionsBeyondTheCapAre503WithoutAThreadEach) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.head_deadline = 3s;  // the idle connections below stay for the whole test
  LimitedServer server(limits);
  int threads_before = task_count();

  std::vector<SocketHandle> idle;
  for (int i = 0; i < limits.max_connections; ++i) idle.push_back(testing::connect_to("127.0.0.1", server.port()));
  ASSERT_TRUE(server.wait_active(limits.max_connections));

  std::vector<SocketHandle> extra;
  for (int i = 0; i < 60; ++i) extra.push_back(testing::connect_to("127.0.0.1", server.port()));
  for (SocketHandle fd : extra) {
    RawResponse response = read_answer(fd, 2000ms);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, BUSY_MESSAGE);
    testing::close_socket(fd);
  }
  // A thread per served connection, none for the refused ones.
  EXPECT_LE(task_count(), threads_before + limits.max_connections);

  for (SocketHandle fd : idle) testing::close_socket(fd);
  ASSERT_TRUE(server.wait_active(0));
  EXPECT_EQ(testing::send_raw("127.0.0.1", server.port(), "GET / HTTP/1.0\r\n\r\n").status, 200);
}

TEST(ServerLimits, SlowClientsAreCutOffAtTheirDeadline) {
  ServerLimits limits;
  limits.head_deadline = 400ms;
  limits.idle_timeout = 400ms;
  LimitedServer server(limits);
  struct Case {
    const char* name;
    std::string first;  // sent at once
    bool trickle;       // then one byte every 100 ms, never finishing the head
  };
  std::vector<Case> cases = {
      {"nothing sent", "", false},
      {"head trickling in, each byte well within the idle wait", "GET / HTTP/1.0\r\n", true},
      {"body stops half way", "POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\n0123456789", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketHandle fd = testing::connect_to("127.0.0.1", server.port());
    send_all(fd, c.first);
    auto started = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - started < 3s) {
      std::this_thread::sleep_for(100ms);
      if (c.trickle) send_all(fd, "X");
      closed = closed_by_server(fd);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - started, 1500ms);
    testing::close_socket(fd);
  }
  EXPECT_EQ(server.body_failures.load(), 1);
  EXPECT_TRUE(server.wait_active(0));
}

// A second server cannot take the address of one that listens (on Windows SO_REUSEADDR would let it).
TEST(ServerLimits, AListeningAddressIsNotShared) {
  HttpServer first([](Connection&) {}, "kivo-test-req");
  first.bind("127.0.0.1", 0);
  HttpServer second([](Connection&) {}, "kivo-test-req");
  EXPECT_THROW(second.bind("127.0.0.1", first.port()), std::system_error);
}

// A client that stops reading its answer: each write must make progress within the idle wait, so the
// connection's thread is free again soon after (blocking sends used to wait for room without end).
TEST(ServerLimits, AClientThatStopsReadingIsCutOffAtTheIdleWait) {
  ServerLimits limits;
  limits.idle_timeout = 400ms;
  std::promise<std::pair<bool, Clock::duration>> outcome;
  HttpServer server(
      [&](Connection& connection) {
        const std::string part(1 << 20, 'x');
        const auto started = Clock::now();
        bool written = true;
        for (int i = 0; i < 256 && written; ++i) written = connection.write(part);  // far beyond the buffers
        outcome.set_value({written, Clock::now() - started});
      },
      "kivo-test-req");
  server.set_limits(limits);
  server.bind("127.0.0.1", 0);
  core::Event stop;
  std::thread serving([&] { server.serve_until(stop); });

  int fd = testing::connect_to("127.0.0.1", server.port());
  send_all(fd, "GET / HTTP/1.0\r\n\r\n");  // and never reads
  std::future<std::pair<bool, Clock::duration>> result = outcome.get_future();
  const bool ended = result.wait_for(5s) == std::future_status::ready;
  ::close(fd);  // lets a server that still writes go on
  stop.set();
  serving.join();
  ASSERT_TRUE(ended);
  const auto [written, took] = result.get();
  EXPECT_FALSE(written);
  EXPECT_LT(took, 2s);
}

TEST(ServerLimits, BodiesBeyondTheBudgetAre503BeforeTheyAreRead) {
  ServerLimits limits;
  limits.body_budget = 1000;
  core::Event gate;
  LimitedServer server(limits, &gate);

  // The first body is read and held (its answer waits for the gate).
  SocketHandle holder = testing::connect_to("127.0.0.1", server.port());
  send_all(holder, "POST / HTTP/1.0\r\nContent-Length: 800\r\n\r\n" + std::string(800, 'a'));
  for (int i = 0; i < 300 && server.server().body_bytes_held() != 800; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.server().body_bytes_held(), 800u);

  // A body that does not fit is answered at once, though none of it was sent.
  SocketHandle refused = testing::connect_to("127.0.0.1", server.port());
  send_all(refused, "POST / HTTP/1.0\r\nContent-Length: 300\r\n\r\n");
  RawResponse busy = read_answer(refused, 2000ms);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, BUSY_MESSAGE);
  testing::close_socket(refused);

  // One that fits in what is left is served beside the held one.
  auto fitting = std::async(std::launch::async, [&] {
    return testing::send_raw("127.0.0.1", server.port(),
                             "POST / HTTP/1.0\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'b'));
  });
  std::this_thread::sleep_for(100ms);
  gate.set();
  EXPECT_EQ(fitting.get().body, "200");
  EXPECT_EQ(read_answer(holder).body, "800");
  testing::close_socket(holder);

  // When the held bodies' connections end, their bytes are free again.
  ASSERT_TRUE(server.wait_active(0));
  EXPECT_EQ(server.server().body_bytes_held(), 0u);
  EXPECT_EQ(testing::send_raw("127.0.0.1", server.port(),
                              "POST / HTTP/1.0\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'c'))
                .body,
            "300");
}

// A measurement rather than a check of a figure: the resident size before and after a burst of large bodies
// (the allocator kept every worker thread's last body, 8 MiB each, before large blocks got their own pages).
TEST(ServerLimits, ResidentSizeAfterABurstOfLargeBodies) {
  ServerLimits limits;
  LimitedServer server(limits);
  const std::string request =
      "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(8 << 20) + "\r\n\r\n" + std::string(8 << 20, 'x');
  long before = resident_kib();
  std::vector<std::future<RawResponse>> answers;
  for (int i = 0; i < 12; ++i)
    answers.push_back(
        std::async(std::launch::async, [&] { return testing::send_raw("127.0.0.1", server.port(), request); }));
  int served = 0, busy = 0;
  for (auto& answer : answers) {
    RawResponse response = answer.get();
    served += response.status == 200;
    busy += response.status == 503;
  }
  ASSERT_TRUE(server.wait_active(0));
  std::printf("resident KiB: before %ld, after %ld (%d bodies served, %d refused as busy)\n", before, resident_kib(),
              served, busy);
  EXPECT_EQ(served + busy, 12);
  EXPECT_GE(served, 1);
  EXPECT_EQ(server.server().body_bytes_held(), 0u);
}

}  // namespace
}  // namespace kivo::server

namespace kivo::server {
namespace {

// The server meets the system through its Env: connection threads are started by it under the server's
// thread name, and the Date text comes from its clock.
TEST(ServerEnv, ConnectionThreadsAndTheDateComeFromTheEnv) {
  static testing::FaultEnv env;  // idle connection threads outlive the server for a while
  env.fix_time(core::parse_iso("2031-02-03T04:05:06+00:00").value());
  EXPECT_EQ(http_date(env), "Mon, 03 Feb 2031 04:05:06 GMT");

  HttpServer server(
      [](Connection& connection) {
        connection.write(build_response(200, {{"Content-Length", "2"}}, "ok"));
      },
      "kivo-env-req", env);
  server.bind("127.0.0.1", 0);
  core::Event stop;
  std::thread serving([&] { server.serve_until(stop); });
  EXPECT_EQ(testing::send_raw("127.0.0.1", server.port(), "GET / HTTP/1.0\r\n\r\n").status, 200);
  stop.set();
  serving.join();
  server.close();
  auto names = env.thread_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "kivo-env-req");
}

}  // namespace
}  // namespace kivo::server
