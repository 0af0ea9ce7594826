#pragma once
// Session summaries remembered per file, so that listing a large store reads only what changed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace kivo::storage {

namespace fs = std::filesystem;

class SessionIndex {
 public:
  // A file whose modification time lies within `racy_margin` of the moment it was looked at is read
  // again next time: a later change in the same clock tick and of the same size would otherwise keep
  // the same size and time. Two seconds covers the coarsest file systems in use.
  explicit SessionIndex(std::chrono::nanoseconds racy_margin = std::chrono::seconds(2));

  // The summaries of the session files directly in `folder` (names ending in ".json"), in ascending
  // order of file name; files that are not readable session records are left out.
  std::vector<core::Json> summaries(const fs::path& folder);

  // Drops what is remembered about one file (its name, e.g. "abc.json").
  void forget(const std::string& file_name);
  void clear();

  // How many files the last call of summaries() had to read (for tests and the benchmark).
  size_t last_reads() const;

 private:
  struct Entry {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool trusted = false;
    uint64_t generation = 0;  // the listing that last saw the file
    core::Json summary;       // discarded when the file is not a session record
  };

  static constexpr size_t MAX_READ_THREADS = 4;
  // Calls read_one(i, buffer) for every i below count, on up to MAX_READ_THREADS threads.
  static void read_all(size_t count, const std::function<void(size_t, std::string&)>& read_one);

  std::chrono::nanoseconds racy_margin_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  size_t last_reads_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace kivo::storage
