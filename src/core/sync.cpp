#include "core/sync.hpp"

#include <pthread.h>

#include <string>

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

void set_thread_name(std::string_view name) {
  // Linux keeps 15 bytes plus the terminator; cut before a continuation byte so the name stays UTF-8.
  size_t size = name.size() < 15 ? name.size() : 15;
  if (size < name.size())
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  std::string cut(name.substr(0, size));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace kivo::core
