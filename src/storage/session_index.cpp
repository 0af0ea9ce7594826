#include "storage/session_index.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/text.hpp"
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

  std::vector<std::pair<std::string, fs::directory_entry>> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = file_name_text(it->path());
    std::error_code type_error;
    if (!core::text::ends_with(name, ".json") || !it->is_regular_file(type_error)) continue;
    files.emplace_back(std::move(name), *it);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::unordered_map<std::string, Entry> next;
  next.reserve(files.size());
  std::vector<Json> result;
  result.reserve(files.size());
  last_reads_ = 0;
  for (auto& [name, entry] : files) {
    std::error_code stat_error;
    const auto size = entry.file_size(stat_error);
    if (stat_error) continue;
    const auto modified = entry.last_write_time(stat_error);
    if (stat_error) continue;

    Entry current;
    auto known = entries_.find(name);
    if (known != entries_.end() && known->second.trusted && known->second.size == size &&
        known->second.modified == modified) {
      current = std::move(known->second);
    } else {
      size_t length = 0;
      if (!read_into(entry.path(), size, buffer_, length)) continue;
      ++last_reads_;
      current.size = size;
      current.modified = modified;
      current.trusted = modified + margin < now;
      current.summary = summarize_session_bytes(std::string_view(buffer_.data(), length));
    }
    if (!current.summary.is_discarded()) result.push_back(current.summary);
    next.emplace(name, std::move(current));
  }
  entries_ = std::move(next);
  // A large buffer is not worth keeping after an unusually large file.
  if (buffer_.size() > 64 * 1024 * 1024) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  return result;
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
