/*
 * Keeps the latest failures in a queue that threads share under one mutex. Time stamp and
 * shortened texts are prepared before locking, and adding the 101st entry drops the oldest.
 */
#include "diagnostics/error_ring.hpp"

#include "core/text.hpp"
#include "core/time.hpp"

namespace kivo::diagnostics {

void ErrorRing::record(std::string_view component, std::string_view message) {
  ErrorEntry entry{core::now_iso(), core::text::cut(component, 80), core::text::cut(message, 2000)};
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > CAPACITY) entries_.pop_front();
}

std::vector<ErrorEntry> ErrorRing::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace kivo::diagnostics
