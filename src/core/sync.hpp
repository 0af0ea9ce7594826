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

// Calls into an object from threads that may outlive it: close() turns later calls away and waits for
// those in progress, so the object can go once it returns.
class Gate {
 public:
  // False once closed; otherwise the caller is inside until leave().
  bool enter();
  void leave();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool closed_ = false;
};

}  // namespace kivo::core
