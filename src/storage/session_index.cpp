#include "storage/session_index.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/sync.hpp"
#include "core/text.hpp"
#include "platform/file_times.hpp"
#include "platform/thread_name.hpp"
#include "storage/session_scan.hpp"

namespace kivo::storage {

using core::Json;

namespace {

std::string file_name_text(const fs::path& path) {
  auto u8 = path.filename().u8string();
  return std::string(u8.begin(), u8.end());
}

// Reads the whole file into `buffer` (kept between calls: histories are large and many); the size
// seen by the directory listing is only a hint, the file may have changed since.
bool read_into(const fs::path& path, std::uintmax_t size_hint, std::string& buffer, size_t& length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  length = 0;
  size_t want = static_cast<size_t>(size_hint) + 1;
  for (;;) {
    if (buffer.size() < length + want) buffer.resize(length + want);
    in.read(buffer.data() + length, static_cast<std::streamsize>(want));
    length += static_cast<size_t>(in.gcount());
    if (in.bad()) return false;
    if (in.eof()) return true;
    want = std::max<size_t>(want, 64 * 1024);
  }
}

}  // namespace

SessionIndex::SessionIndex(std::chrono::nanoseconds racy_margin) : racy_margin_(racy_margin) {}

std::vector<Json> SessionIndex::summaries(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  const auto now = fs::file_time_type::clock::now();
  const auto margin = std::chrono::duration_cast<fs::file_time_type::duration>(racy_margin_);

  // Stat first, read later: the size and time kept with a summary are then never newer than its bytes.
  struct Candidate {
    std::string name;
    fs::path path;
    Entry entry;
    bool readable = true;
  };
  std::vector<Candidate> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = file_name_text(it->path());
    std::error_code stat_error;
    if (!core::text::ends_with(name, ".json") || !it->is_regular_file(stat_error)) continue;
    Candidate candidate{std::move(name), it->path(), {}, true};
    candidate.entry.size = it->file_size(stat_error);
    if (stat_error) continue;
    candidate.entry.modified = platform::last_write_time(it->path(), stat_error);
    if (stat_error) continue;
    files.push_back(std::move(candidate));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  const uint64_t generation = ++generation_;
  std::vector<Candidate*> to_read;
  for (auto& file : files) {
    auto known = entries_.find(file.name);
    if (known != entries_.end() && known->second.trusted && known->second.size == file.entry.size &&
        known->second.modified == file.entry.modified) {
      known->second.generation = generation;
    } else {
      file.entry.trusted = file.entry.modified + margin < now;
      to_read.push_back(&file);
    }
  }
  read_all(to_read.size(), [&](size_t i, std::string& buffer) {
    Candidate& file = *to_read[i];
    size_t length = 0;
    file.readable = read_into(file.path, file.entry.size, buffer, length);
    if (file.readable) file.entry.summary = summarize_session_bytes(std::string_view(buffer.data(), length));
  });
  for (Candidate* file : to_read) {
    // An unreadable file is left out and not remembered, so it is tried again next time.
    if (!file->readable) continue;
    file->entry.generation = generation;
    entries_.insert_or_assign(file->name, std::move(file->entry));
  }
  std::erase_if(entries_, [&](const auto& item) { return item.second.generation != generation; });

  std::vector<Json> result;
  result.reserve(files.size());
  for (const auto& file : files) {
    auto known = entries_.find(file.name);
    if (known != entries_.end() && !known->second.summary.is_discarded()) result.push_back(known->second.summary);
  }
  last_reads_ = to_read.size();
  return result;
}

void SessionIndex::read_all(size_t count, const std::function<void(size_t, std::string&)>& read_one) {
  // Reading and scanning take about as long as each other, so a few threads more than halve the time
  // of a first listing; a handful of changed files is not worth starting a thread for.
  constexpr size_t FILES_PER_THREAD = 32;
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t workers = std::min({hardware, MAX_READ_THREADS, std::max<size_t>(1, count / FILES_PER_THREAD)});
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::string buffer;
    for (size_t i = next++; i < count; i = next++) {
      try {
        read_one(i, buffer);
      } catch (const std::exception&) {
        // Out of memory for one huge file: that file is simply not listed.
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) {
    helpers.emplace_back([&] {
      platform::set_thread_name("kivo-sessions");
      work();
    });
  }
  work();
  for (auto& helper : helpers) helper.join();
}

void SessionIndex::forget(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  entries_.erase(file_name);
}

void SessionIndex::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t SessionIndex::last_reads() const {
  std::lock_guard lock(mutex_);
  return last_reads_;
}

}  // namespace kivo::storage
