#pragma once
// The recent failures the diagnostics report draws on; in memory only, lost at exit.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::diagnostics {

struct ErrorEntry {
  std::string time;       // now_iso() at recording
  std::string component;  // at most 80 characters
  std::string message;    // at most 2000 characters
};

class ErrorRing {
 public:
  static constexpr size_t CAPACITY = 100;
  void record(std::string_view component, std::string_view message);
  // A copy of the entries, oldest first.
  std::vector<ErrorEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ErrorEntry> entries_;
};

}  // namespace kivo::diagnostics
