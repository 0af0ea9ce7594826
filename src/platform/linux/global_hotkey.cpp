// Without the Windows hotkey service the shortcut's thread ends at once and the shortcut is unavailable.
#include "platform/global_hotkey.hpp"

#include <atomic>
#include <thread>

#include "core/sync.hpp"
#include "platform/thread_name.hpp"

namespace kivo::platform {

// Held by shared_ptr because the detached thread keeps its own reference: the events stay valid
// even if the GlobalHotkey is destroyed while that thread still runs.
struct GlobalHotkey::State {
  std::function<void()> callback;
  core::Event registered;
  core::Event finished;
  std::atomic<bool> available{false};
  bool started = false;
};

GlobalHotkey::GlobalHotkey(std::function<void()> callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
}

GlobalHotkey::~GlobalHotkey() { stop(); }

bool GlobalHotkey::start() {
  // A repeated call starts no second thread and only reports the flag again.
  if (state_->started) return state_->available;
  state_->started = true;
  std::thread([state = state_] {
    platform::set_thread_name("kivo-global-hotkey");
    state->registered.set();
    state->finished.set();
  }).detach();
  state_->registered.wait_for(std::chrono::seconds(2));
  return state_->available;
}

void GlobalHotkey::stop() {
  // Without a start no thread exists to set finished, so waiting would only use up the two
  // seconds.
  if (state_->started) state_->finished.wait_for(std::chrono::seconds(2));
}

bool GlobalHotkey::available() const { return state_->available; }

bool GlobalHotkey::thread_finished_for_test() const { return state_->finished.is_set(); }

}  // namespace kivo::platform
