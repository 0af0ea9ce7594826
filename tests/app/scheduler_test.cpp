/*
 * Runs a Scheduler with short lambdas as its pass and its failure callback, and judges it from
 * outside by timing and by atomics shared with those lambdas. The test bodies poll with a limited
 * number of tries, so a scheduler that never gets going fails an expectation instead of holding up
 * the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/scheduler.hpp"
#include "support/fault_env.hpp"

using kivo::app::Scheduler;
using namespace std::chrono_literals;

TEST(Scheduler, StoppingWhileItWaitsEndsWithoutAnotherPass) {
  std::atomic<int> passes{0};
  // Ten minutes cannot elapse here, so a count of zero also shows that the first pass follows a
  // wait instead of running at construction.
  Scheduler scheduler([&] { ++passes; }, [](const std::exception&) {}, 10min);
  auto started = std::chrono::steady_clock::now();
  scheduler.stop(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(passes.load(), 0);
}

TEST(Scheduler, PassesRepeatAndSurviveFailures) {
  std::atomic<int> passes{0};
  std::atomic<int> failures{0};
  Scheduler scheduler(
      [&] {
        // Odd passes throw: by the fourth pass, passes 1 and 3 have failed, hence at least two
        // failures.
        if (++passes % 2 == 1) throw std::runtime_error("listing failed");
      },
      [&](const std::exception&) { ++failures; }, 5ms);
  for (int i = 0; i < 400 && passes.load() < 4; ++i) std::this_thread::sleep_for(5ms);
  scheduler.stop(2s);
  int after_stop = passes.load();
  EXPECT_GE(after_stop, 4);
  EXPECT_GE(failures.load(), 2);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(passes.load(), after_stop);
}

TEST(Scheduler, StopDoesNotWaitBeyondItsLimitForARunningPass) {
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  auto scheduler = std::make_unique<Scheduler>(
      [&] {
        running = true;
        while (!release) std::this_thread::sleep_for(1ms);
      },
      [](const std::exception&) {}, 1ms);
  for (int i = 0; i < 1000 && !running; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(running);
  auto started = std::chrono::steady_clock::now();
  scheduler->stop(100ms);
  auto waited = std::chrono::steady_clock::now() - started;
  // The pass is still held by release, so stop must have used up its limit.
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 2s);
  // The pass loops until this is set, so it must come before the scheduler is destroyed.
  release = true;
  scheduler.reset();
}

TEST(Scheduler, ItsThreadAndWaitsComeFromTheEnv) {
  kivo::testing::FaultEnv env;
  std::atomic<int> passes{0};
  auto scheduler = std::make_unique<Scheduler>([&] { ++passes; }, [](const std::exception&) {}, 1ms, env);
  for (int i = 0; i < 1000 && passes.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  scheduler.reset();
  EXPECT_EQ(env.thread_names(), std::vector<std::string>{"kivo-scheduler"});
  const auto waits = env.waits();
  // all_of is true for an empty range, so the size is checked first.
  ASSERT_GE(waits.size(), 2u);
  EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](auto wait) { return wait == 1ms; }));
}
