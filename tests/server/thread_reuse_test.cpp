// The server's connection threads: a thread whose connection ended waits a while and takes the next
// connection instead of ending, while connections open at the same time each get a thread at once. The
// hand-over between the accept loop and a waiting thread is what the TSan build watches here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "core/sync.hpp"
#include "server/http_server.hpp"
#include "support/process_figures.hpp"
#include "support/raw_http.hpp"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;

int thread_count() { return testing::own_figures().threads; }

}  // namespace

TEST(ServerThreads, EndedConnectionsLeaveThreadsForTheNextAndABurstGetsOneEach) {
  constexpr int kBurst = 8;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  core::Event release;
  HttpServer server(
      [&](Connection& connection) {
        int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        if (connection.request().path == "/hold") release.wait_for(10s);
        connection.write(build_response(200, {{"Content-Length", "2"}}, "ok"));
        --inside;
      },
      "kivo-test-req");
  server.bind("127.0.0.1", 0);
  core::Event stop;
  std::thread serving([&] { server.serve_until(stop); });

  // One after another: a finished thread takes the next connection (a client faster than the thread's
  // return to the waiting list may get one more), never a thread per request.
  ASSERT_EQ(testing::http("127.0.0.1", server.port(), "GET", "/").status, 200);
  int threads = thread_count();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(testing::http("127.0.0.1", server.port(), "GET", "/").status, 200);
  EXPECT_LE(thread_count(), threads + 4);

  // At the same time: every connection is inside the handler at once, none waits behind another.
  std::vector<std::future<int>> held;
  for (int i = 0; i < kBurst; ++i)
    held.push_back(std::async(std::launch::async,
                              [&] { return testing::http("127.0.0.1", server.port(), "GET", "/hold").status; }));
  for (int i = 0; i < 500 && inside.load() < kBurst; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(inside.load(), kBurst);
  release.set();
  for (auto& answer : held) EXPECT_EQ(answer.get(), 200);
  EXPECT_EQ(most.load(), kBurst);

  // The burst's threads are reused in turn.
  threads = thread_count();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(testing::http("127.0.0.1", server.port(), "GET", "/").status, 200);
  EXPECT_LE(thread_count(), threads + 1);

  stop.set();
  serving.join();
  server.close();
  for (int i = 0; i < 300 && server.active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace kivo::server
