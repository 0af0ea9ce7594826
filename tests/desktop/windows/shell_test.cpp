// The tray icon and the global shortcut on Windows, run under Wine: a plain program (no test framework
// builds for Windows here) that prints each failed check and exits 1 when any failed.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/global_hotkey.hpp"
#include "platform/tray_controller.hpp"

using namespace std::chrono_literals;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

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

void tray_icon() {
  std::atomic<int> shown{0};
  std::atomic<int> exited{0};
  kivo::platform::TrayController tray([&] { ++shown; }, [&] { ++exited; });
  check(tray.start(), "the tray icon is added");
  check(tray.thread_started_for_test(), "the tray has its thread");
  HWND window = FindWindowW(L"KivoTrayWindow-1", L"Kivo");
  check(window != nullptr, "the hidden window has the numbered class and the title Kivo");
  if (window) {
    // A double click sends a button-up and a double-click notification: the window is shown for each.
    PostMessageW(window, WM_APP + 31, 1, WM_LBUTTONUP);
    PostMessageW(window, WM_APP + 31, 1, WM_LBUTTONDBLCLK);
    PostMessageW(window, WM_APP + 31, 1, WM_MOUSEMOVE);
    check(eventually([&] { return shown == 2; }), "a click and a double click show the window twice");
    std::this_thread::sleep_for(100ms);
    check(shown == 2 && exited == 0, "other mouse notifications do nothing");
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
      check(open, "a right click opens the menu");
      if (!open) break;
      for (WORD key : c.keys) press(key);
      eventually([] { return FindWindowW(L"#32768", nullptr) == nullptr; });
      std::this_thread::sleep_for(100ms);
      check(shown == c.shown && exited == c.exited, c.what);
    }
  }
  // A second controller gets a class of its own.
  kivo::platform::TrayController second([] {}, [] {});
  second.start();
  check(FindWindowW(L"KivoTrayWindow-2", L"Kivo") != nullptr, "a second controller never collides");
  second.stop();

  // Wine's notification area may take longer than the limit to remove the first icon: stop keeps
  // to its limit, and the window goes away regardless.
  auto begun = std::chrono::steady_clock::now();
  tray.stop();
  check(std::chrono::steady_clock::now() - begun < 2500ms, "stop waits for the tray thread at most 2 seconds");
  check(eventually([] { return FindWindowW(L"KivoTrayWindow-1", L"Kivo") == nullptr; }),
        "stop destroys the hidden window");
}

void global_shortcut() {
  std::atomic<int> pressed{0};
  kivo::platform::GlobalHotkey hotkey([&] { ++pressed; });
  check(hotkey.start(), "the shortcut is registered");

  // Another holder of Ctrl+Shift+Space: the second registration fails at once.
  kivo::platform::GlobalHotkey taken([] {});
  auto begun = std::chrono::steady_clock::now();
  check(!taken.start(), "a shortcut held by another is unavailable");
  taken.stop();
  check(std::chrono::steady_clock::now() - begun < 1s, "the refusal and its stop return at once");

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
  check(eventually([&] { return pressed == 2; }), "each press of Ctrl+Shift+Space calls back once");

  begun = std::chrono::steady_clock::now();
  hotkey.stop();
  check(std::chrono::steady_clock::now() - begun < 2s, "stop ends the shortcut's loop");
  // Once stopped, the shortcut is free again.
  kivo::platform::GlobalHotkey again([] {});
  check(again.start(), "stop unregisters the shortcut");
  again.stop();
}

}  // namespace

int main() {
  tray_icon();
  global_shortcut();
  std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
