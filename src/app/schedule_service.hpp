#pragma once
// Scheduled tasks: the checks every saved task passes, and the scheduler's pass over the due ones.
#include <functional>
#include <string>

#include "app/run_assembly.hpp"
#include "app/services.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace kivo::app {

class ScheduleService {
 public:
  ScheduleService(StoreSource store, const RunAssembly& assembly, std::function<bool()> signed_in,
                  ErrorRecorder record_error);

  // True while the scheduled-tasks skill is installed, enabled and granted what it needs.
  bool available();
  core::Json list();  // {"available": …, "items": [...]}
  // Checks and normalises a task from the page or the agent, then stores it.
  core::Json save(const core::Json& schedule);
  bool remove(const std::string& schedule_id);
  // One pass of the scheduler: runs the tasks that are due, one after another.
  // Runs the tasks due at `pass_time` (the scheduler's clock), one after another.
  void run_due(core::SystemTime pass_time);

 private:
  // Runs one task in a new conversation and returns that conversation's id.
  std::string run_task(const core::Json& task);

  StoreSource store_;
  const RunAssembly& assembly_;
  std::function<bool()> signed_in_;
  ErrorRecorder record_error_;
};

}  // namespace kivo::app
