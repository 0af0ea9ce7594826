/*
 * Keeps one JSON file per conversation and lists them through summaries held in session_index_.
 * Ids are checked before session_path turns them into file names, and file access happens under
 * lock_. Writing or deleting a file also makes the index forget it, so the next listing reads the
 * current bytes instead of a remembered summary. Creating a session goes through save_session,
 * which sets the final updated_at.
 */
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "storage/local_store.hpp"
#include "storage/record_id.hpp"
#include "storage/session_scan.hpp"

namespace kivo::storage {

using core::Json;

namespace {

// A summary without a text stamp gets "", which places it after the dated ones in the newest-first
// listing.
std::string sort_key(const Json& summary) {
  auto it = summary.find("updated_at");
  return it != summary.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string file_name_of(std::string_view id) { return std::string(id) + ".json"; }

}  // namespace

// Does no checking of its own, so callers must validate the id first. Going through u8string makes
// the path read the bytes as UTF-8 rather than in the platform's narrow encoding.
fs::path LocalStore::session_path(std::string_view id) const {
  auto name = file_name_of(id);
  return sessions_dir_ / fs::path(std::u8string(name.begin(), name.end()));
}

Json LocalStore::list_sessions() {
  std::vector<Json> summaries;
  {
    // The lock covers the index call alone; the sorting below works on this call's own vector.
    std::lock_guard hold(lock_);
    summaries = session_index_.summaries(sessions_dir_);
  }
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(summaries.size());
  // Sorting pairs of stamp and position avoids moving whole JSON values about. Stamps "b", "c",
  // "b" at 0, 1, 2 come out as positions 1, 0, 2.
  for (size_t i = 0; i < summaries.size(); ++i) order.emplace_back(sort_key(summaries[i]), i);
  // Ties keep file-name order, which makes the listing stable between calls.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (const auto& item : order) out.push_back(std::move(summaries[item.second]));
  return out;
}

Json LocalStore::create_session() {
  std::string now = core::now_iso();
  Json record = Json::object();
  record["id"] = core::new_id();
  record["title"] = std::string(DEFAULT_SESSION_TITLE);
  record["created_at"] = now;
  record["updated_at"] = now;
  record["history"] = Json::array();
  // Takes the record by reference and renews updated_at, so the returned record carries the stamp
  // that was written, possibly later than created_at.
  save_session(record);
  return record;
}

std::optional<Json> LocalStore::get_session(std::string_view id) {
  if (!is_valid_record_id(id)) return std::nullopt;
  std::optional<Json> record;
  {
    std::lock_guard hold(lock_);
    record = read_json(session_path(id));
  }
  if (!record || !is_session_record(*record)) return std::nullopt;
  auto title = record->find("title");
  // The title is replaced in the returned copy only; the file keeps the old one until the record
  // is saved.
  if (title != record->end() && title->is_string() && title->get_ref<const std::string&>() == LEGACY_SESSION_TITLE) {
    *title = std::string(DEFAULT_SESSION_TITLE);
  }
  return record;
}

void LocalStore::save_session(Json& record) {
  // The id names the file: a record read from a hand-edited file must not write outside the folder.
  const Json* id = core::json::find(record, "id");
  if (id == nullptr || !id->is_string() || !is_valid_record_id(id->get_ref<const std::string&>())) {
    throw core::InvalidInput("对话标识无效");
  }
  // A copy, because `id` points into the record that is about to be changed.
  const std::string text = id->get<std::string>();
  record["updated_at"] = core::now_iso();
  std::lock_guard hold(lock_);
  write_json(session_path(text), record);
  session_index_.forget(file_name_of(text));
}

bool LocalStore::delete_session(std::string_view id) {
  if (!is_valid_record_id(id)) return false;
  std::lock_guard hold(lock_);
  fs::path path = session_path(id);
  const int error = env_.remove(path);
  // A file that is already gone is not an error: the result is false, and the index entry is still
  // dropped below.
  if (error != 0 && error != ENOENT) platform::files::raise_os_error(error, path);
  const bool removed = error == 0;
  session_index_.forget(file_name_of(id));
  return removed;
}

}  // namespace kivo::storage
