#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivo::core {

// A manual-reset event (like Python's threading.Event): once set it stays set until cleared.
class Event {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits until set or the time has passed; returns whether it is set.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace kivo::core
