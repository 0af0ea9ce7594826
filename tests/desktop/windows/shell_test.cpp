// The tray icon and the global shortcut on Windows, run under Wine on a virtual display. The tray test
// comes first in this program: its window classes are numbered per process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/global_hotkey.hpp"
#include "platform/tray_controller.hpp"

using namespace std::chrono_literals;

namespace {

void send_keys(std::initializer_list<std::pair<WORD, bool>> strokes) {
  std::vector<INPUT> inputs;
  for (auto [key, up] : strokes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void press(WORD key) {
  send_keys({{key, false}, {key, true}});
  std::this_thread::sleep_for(50ms);
}

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 100 && !condition(); ++i) std::this_thread::sleep_for(20ms);
  return condition();
}

TEST(WindowsShell, TrayIconAnswersClicksAndItsMenuAndStopsInTime) {
  std::atomic<int> shown{0};
  std::atomic<int> exited{0};
  kivo::platform::TrayController tray([&] { ++shown; }, [&] { ++exited; });
  EXPECT_TRUE(tray.start()) << "the tray icon is added";
  EXPECT_TRUE(tray.thread_started_for_test()) << "the tray has its thread";
  HWND window = FindWindowW(L"KivoTrayWindow-1", L"Kivo");
  EXPECT_TRUE(window != nullptr) << "the hidden window has the numbered class and the title Kivo";
  if (window) {
    // A double click sends a button-up and a double-click notification: the window is shown for each.
    PostMessageW(window, WM_APP + 31, 1, WM_LBUTTONUP);
    PostMessageW(window, WM_APP + 31, 1, WM_LBUTTONDBLCLK);
    PostMessageW(window, WM_APP + 31, 1, WM_MOUSEMOVE);
    EXPECT_TRUE(eventually([&] { return shown == 2; })) << "a click and a double click show the window twice";
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(shown == 2 && exited == 0) << "other mouse notifications do nothing";
  }
  if (window) {
    // The right-click menu, driven by keys: Escape dismisses it (command 0), then "打开 Kivo", then "退出".
    struct MenuCase {
      std::vector<WORD> keys;
      int shown;
      int exited;
      const char* what;
    };
    const MenuCase cases[] = {
        {{VK_ESCAPE}, 2, 0, "a dismissed menu does nothing"},
        {{VK_DOWN, VK_RETURN}, 3, 0, "the menu's first entry shows the window"},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, 3, 1, "the menu's second entry exits"},
    };
    for (const MenuCase& c : cases) {
      PostMessageW(window, WM_APP + 31, 1, WM_RBUTTONUP);
      bool open = eventually([] { return FindWindowW(L"#32768", nullptr) != nullptr; });
      EXPECT_TRUE(open) << "a right click opens the menu";
      if (!open) break;
      for (WORD key : c.keys) press(key);
      eventually([] { return FindWindowW(L"#32768", nullptr) == nullptr; });
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(shown == c.shown && exited == c.exited) << c.what;
    }
  }
  // A second controller gets a class of its own.
  kivo::platform::TrayController second([] {}, [] {});
  second.start();
  EXPECT_TRUE(FindWindowW(L"KivoTrayWindow-2", L"Kivo") != nullptr) << "a second controller never collides";
  second.stop();

  // Wine's notification area may take longer than the limit to remove the first icon: stop keeps
  // to its limit, and the window goes away regardless.
  auto begun = std::chrono::steady_clock::now();
  tray.stop();
  EXPECT_TRUE(std::chrono::steady_clock::now() - begun < 2500ms) << "stop waits for the tray thread at most 2 seconds";
  EXPECT_TRUE(eventually([] { return FindWindowW(L"KivoTrayWindow-1", L"Kivo") == nullptr; }))
      << "stop destroys the hidden window";
}

TEST(WindowsShell, GlobalShortcutRegistersOnceCallsBackPerPressAndIsFreedByStop) {
  std::atomic<int> pressed{0};
  kivo::platform::GlobalHotkey hotkey([&] { ++pressed; });
  EXPECT_TRUE(hotkey.start()) << "the shortcut is registered";

  // Another holder of Ctrl+Shift+Space: the second registration fails at once.
  kivo::platform::GlobalHotkey taken([] {});
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(taken.start()) << "a shortcut held by another is unavailable";
  taken.stop();
  EXPECT_TRUE(std::chrono::steady_clock::now() - begun < 1s) << "the refusal and its stop return at once";

  // Two quick presses call the callback twice.
  for (int press = 0; press < 2; ++press) {
    INPUT keys[6] = {};
    const WORD codes[3] = {VK_CONTROL, VK_SHIFT, VK_SPACE};
    for (int i = 0; i < 3; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = codes[i];
      keys[5 - i].type = INPUT_KEYBOARD;
      keys[5 - i].ki.wVk = codes[i];
      keys[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(6, keys, sizeof(INPUT));
  }
  EXPECT_TRUE(eventually([&] { return pressed == 2; })) << "each press of Ctrl+Shift+Space calls back once";

  begun = std::chrono::steady_clock::now();
  hotkey.stop();
  EXPECT_TRUE(std::chrono::steady_clock::now() - begun < 2s) << "stop ends the shortcut's loop";
  // Once stopped, the shortcut is free again.
  kivo::platform::GlobalHotkey again([] {});
  EXPECT_TRUE(again.start()) << "stop unregisters the shortcut";
  again.stop();
}

}  // namespace
