#pragma once
// The system-wide shortcut Ctrl+Shift+Space that brings the window back. Only Windows registers it;
// elsewhere the thread ends at once and `start` answers false.
#include <functional>
#include <memory>

namespace kivo::platform {

class GlobalHotkey {
 public:
  static constexpr int HOTKEY_ID = 49344;  // 0xC0C0

  // The callback runs on the shortcut's thread, once per press, so it must be safe from any thread.
  explicit GlobalHotkey(std::function<void()> callback);
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Starts the thread "kivo-global-hotkey", waits at most 2 seconds for the registration and returns
  // whether the shortcut was registered.
  bool start();
  // Ends the message loop and waits at most 2 seconds for the thread.
  void stop();
  bool available() const;
  // Whether the thread has ended (tests of the refusal).
  bool thread_finished_for_test() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
