// Event, thread names and the log line writer.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.hpp"
#include "core/sync.hpp"

namespace kivo::core {
namespace {

using namespace std::chrono_literals;

TEST(Event, ManualReset) {
  Event event;
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait_for(10ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  // The 5 s are only an upper limit: the wait ends when the setter fires, after about 20 ms.
  EXPECT_TRUE(event.wait_for(5s));
  setter.join();
  EXPECT_TRUE(event.wait_for(0ms));  // stays set
  // This wait has no time limit, so it must come before clear() or the test would hang.
  event.wait();
  event.clear();
  EXPECT_FALSE(event.is_set());
}

TEST(LogLine, WholeLinesFromManyThreads) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Long lines of one repeated letter make it visible when two threads' output is mixed.
      for (int i = 0; i < 50; ++i) log_line("thread " + std::to_string(t) + " line " + std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0, start = 0;
  for (size_t pos; (pos = out.find('\n', start)) != std::string::npos; start = pos + 1) {
    std::string line = out.substr(start, pos - start);
    EXPECT_TRUE(line.starts_with("thread ") && line.ends_with(std::string(200, 'x'))) << line;
    ++lines;
  }
  // Four threads with 50 lines each give 200. The next check shows that nothing follows the last
  // line break.
  EXPECT_EQ(lines, 200u);
  EXPECT_EQ(start, out.size());
}

}  // namespace
}  // namespace kivo::core
