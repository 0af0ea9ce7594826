// Ctrl+Shift+Space registered for a thread (not a window); its message loop calls back on each press.
#include "platform/global_hotkey.hpp"

#include <windows.h>

#include <atomic>
#include <thread>

#include "core/sync.hpp"
#include "platform/thread_name.hpp"

namespace kivo::platform {

struct GlobalHotkey::State {
  std::function<void()> callback;
  std::atomic<DWORD> thread_id{0};
  core::Event registered;
  core::Event finished;
  std::atomic<bool> available{false};
  std::atomic<bool> stopping{false};
  bool started = false;
};

namespace {

void hotkey_loop(GlobalHotkey::State& state) {
  // A thread gets its message queue on its first message call; make it now, so a stop posted right
  // after the registration is never lost.
  MSG message{};
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  state.thread_id = GetCurrentThreadId();
  // No repeats while the keys are held: one call per press.
  state.available =
      RegisterHotKey(nullptr, GlobalHotkey::HOTKEY_ID, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_SPACE) != FALSE;
  state.registered.set();
  if (!state.available) return;
  // A stop that came before the thread had its id could not reach it.
  if (state.stopping) PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_HOTKEY && message.wParam == static_cast<WPARAM>(GlobalHotkey::HOTKEY_ID)) {
      if (state.callback) state.callback();
    }
  }
  UnregisterHotKey(nullptr, GlobalHotkey::HOTKEY_ID);
}

}  // namespace

GlobalHotkey::GlobalHotkey(std::function<void()> callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
}

GlobalHotkey::~GlobalHotkey() { stop(); }

bool GlobalHotkey::start() {
  if (state_->started) return state_->available;
  state_->started = true;
  std::thread([state = state_] {
    platform::set_thread_name("kivo-global-hotkey");
    hotkey_loop(*state);
    state->finished.set();
  }).detach();
  state_->registered.wait_for(std::chrono::seconds(2));
  return state_->available;
}

void GlobalHotkey::stop() {
  if (!state_->started) return;
  state_->stopping = true;
  if (DWORD id = state_->thread_id.load(); id != 0) PostThreadMessageW(id, WM_QUIT, 0, 0);
  state_->finished.wait_for(std::chrono::seconds(2));
}

bool GlobalHotkey::available() const { return state_->available; }

bool GlobalHotkey::thread_finished_for_test() const { return state_->finished.is_set(); }

}  // namespace kivo::platform
