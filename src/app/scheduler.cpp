#include "app/scheduler.hpp"

#include <condition_variable>
#include <mutex>

namespace kivo::app {

struct Scheduler::State {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

Scheduler::Scheduler(std::function<void()> pass, std::function<void(const std::exception&)> on_failure,
                     std::chrono::milliseconds interval, platform::Env& env)
    : state_(std::make_shared<State>()), stop_(std::make_shared<core::Event>()) {
  // Detached so that a long scheduled run can never hold the process at exit; stop() waits for it
  // through `finished` with a limit instead of join().
  env.start_thread(
         "kivo-scheduler",
         [pass = std::move(pass), on_failure = std::move(on_failure), interval, state = state_, stop = stop_, &env] {
           while (!env.wait_for(*stop, interval)) {
             try {
               pass();
             } catch (const std::exception& error) {
               on_failure(error);
             }
           }
           std::lock_guard lock(state->mutex);
           state->finished = true;
           state->finished_cv.notify_all();
         })
      .detach();
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::stop(std::chrono::milliseconds limit) {
  stop_->set();
  std::unique_lock lock(state_->mutex);
  state_->finished_cv.wait_for(lock, limit, [&] { return state_->finished; });
}

}  // namespace kivo::app
