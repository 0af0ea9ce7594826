/*
 * Both classes guard their flags with a mutex and wait on a predicate, so spurious wake-ups and a
 * set() made before the wait are handled.
 */
#include "core/sync.hpp"

namespace kivo::core {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
}

bool Gate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void Gate::leave() {
  {
    std::lock_guard lock(mutex_);
    --inside_;
  }
  cv_.notify_all();
}

void Gate::close() {
  std::unique_lock lock(mutex_);
  // Set before waiting, so inside_ can only fall from here; a thread still inside must not call
  // close, which would wait for itself.
  closed_ = true;
  cv_.wait(lock, [this] { return inside_ == 0; });
}

}  // namespace kivo::core
