#include "app/scheduler.hpp"

#include <condition_variable>
#include <mutex>

#include "app/application.hpp"

namespace kivo::app {

struct Scheduler::State {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

Scheduler::Scheduler(KivoApplication& application, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()), stop_(std::make_shared<core::Event>()) {
  // Detached so that a long scheduled run can never hold the process at exit; stop() waits for it
  // through `finished` with a limit instead of join().
  std::thread([&application, interval, state = state_, stop = stop_] {
    core::set_thread_name("kivo-scheduler");
    while (!stop->wait_for(interval)) {
      try {
        application.run_due_schedules();
      } catch (const std::exception& error) {
        application.record_error("scheduler", error.what());
      }
    }
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_cv.notify_all();
  }).detach();
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::stop(std::chrono::milliseconds limit) {
  stop_->set();
  std::unique_lock lock(state_->mutex);
  state_->finished_cv.wait_for(lock, limit, [&] { return state_->finished; });
}

}  // namespace kivo::app
