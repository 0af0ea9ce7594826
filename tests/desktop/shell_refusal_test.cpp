// The tray icon and the global shortcut on a system without the Windows interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/global_hotkey.hpp"
#include "platform/tray_controller.hpp"

using namespace std::chrono_literals;

TEST(ShellRefusalTest, TheTrayRefusesWithoutStartingAThread) {
  std::atomic<int> calls{0};
  kivo::platform::TrayController tray([&] { ++calls; }, [&] { ++calls; });
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(tray.start());
  EXPECT_FALSE(tray.thread_started_for_test());
  EXPECT_FALSE(tray.available());
  tray.stop();
  tray.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms);
  EXPECT_EQ(calls, 0);
}

TEST(ShellRefusalTest, TheShortcutThreadEndsAtOnceAndStopReturns) {
  std::atomic<int> calls{0};
  kivo::platform::GlobalHotkey hotkey([&] { ++calls; });
  hotkey.stop();  // before start: nothing to wait for
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(hotkey.start());
  EXPECT_FALSE(hotkey.available());
  hotkey.stop();
  EXPECT_TRUE(hotkey.thread_finished_for_test());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
  EXPECT_EQ(calls, 0);
}
