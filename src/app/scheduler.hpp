#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "core/sync.hpp"
#include "platform/env.hpp"

namespace kivo::app {

// The background thread that looks for due scheduled tasks every 20 seconds. Its thread and its waits
// come from `env`.
class Scheduler {
 public:
  static constexpr std::chrono::seconds INTERVAL{20};
  // Runs `pass` after each wait; `on_failure` receives what escapes a pass (later passes still run).
  Scheduler(std::function<void()> pass, std::function<void(const std::exception&)> on_failure,
            std::chrono::milliseconds interval = INTERVAL, platform::Env& env = platform::Env::system());
  ~Scheduler();
  // Sets the stop signal and waits at most `limit` for the thread; a pass still running is left to end
  // on its own.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));
  const core::Event& stop_signal() const { return *stop_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<core::Event> stop_;
};

}  // namespace kivo::app
