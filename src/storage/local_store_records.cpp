// Memories and scheduled tasks: one list file each, changed as a whole under the store's lock so that
// concurrent changes to different records are never lost.
#include <algorithm>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "storage/record_id.hpp"

namespace kivo::storage {

using core::Json;

namespace {

// Both limits are applied after trimming, so surrounding blanks do not use up the allowance.
constexpr size_t MEMORY_TITLE_CHARS = 120;
constexpr size_t MEMORY_CONTENT_CHARS = 8000;

// A member that is missing or not a string reads as "", so a badly typed stamp cannot make a
// comparison throw.
std::string member_text(const Json& record, const char* name) {
  const Json* value = core::json::find(record, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Text order of the stamps is time order: they are all UTC text of one form.
void sort_by(Json& records, const char* member, bool newest_first) {
  // A record without the stamp compares as "": it goes last when newest_first is set and first
  // otherwise. Equal stamps keep the order they have in the file.
  std::stable_sort(records.begin(), records.end(), [&](const Json& a, const Json& b) {
    return newest_first ? member_text(a, member) > member_text(b, member)
                        : member_text(a, member) < member_text(b, member);
  });
}

bool has_id(const Json& record, std::string_view id) {
  const Json* value = core::json::find(record, "id");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id;
}

// Writes `records` without the one whose id is `id`; false (and nothing written) when none has it.
bool write_without(LocalStore& store, const fs::path& path, Json records, std::string_view id) {
  // The caller has to hold the store's lock from reading `records` until this returns, or a change
  // made in between would be overwritten.
  Json kept = Json::array();
  for (Json& record : records) {
    if (!has_id(record, id)) kept.push_back(std::move(record));
  }
  // Moving records out leaves empty shells but does not shrink `records`, so equal sizes mean that
  // nothing matched. If several records share the id, they are all dropped.
  if (kept.size() == records.size()) return false;
  store.write_json(path, kept);
  return true;
}

}  // namespace

// Gives callers an array of objects whatever the file holds: another top-level value becomes an
// empty list, and items that are not objects are skipped. The save methods write this filtered
// list back, so skipped items leave the file at the next save.
Json LocalStore::read_record_list(const fs::path& path) {
  std::lock_guard hold(lock_);
  Json stored = read_json_file(path, Json::array(), env_);
  Json records = Json::array();
  if (!stored.is_array()) return records;
  for (Json& item : stored) {
    if (item.is_object()) records.push_back(std::move(item));
  }
  return records;
}

Json LocalStore::list_memories() {
  Json records = read_record_list(memories_path_);
  sort_by(records, "updated_at", true);
  return records;
}

Json LocalStore::save_memory(const std::string& title, const std::string& content, const std::string& memory_id,
                             bool enabled) {
  // Trimming comes before the emptiness check below, so a title or content made only of blanks is
  // refused.
  std::string clean_title = core::text::cut(core::text::trim(title), MEMORY_TITLE_CHARS);
  std::string clean_content = core::text::cut(core::text::trim(content), MEMORY_CONTENT_CHARS);
  if (clean_title.empty() || clean_content.empty()) throw core::InvalidInput("长期记忆需要标题和内容");
  const std::string now = core::now_iso();

  // list_memories locks lock_ again on this thread, so the mutex must stay recursive.
  std::lock_guard hold(lock_);
  Json records = list_memories();
  Json saved;
  bool found = false;
  for (Json& record : records) {
    // An empty or unknown memory_id matches nothing and leads to a new record under a fresh id;
    // the unknown id is not reused.
    if (memory_id.empty() || !has_id(record, memory_id)) continue;
    record["title"] = clean_title;
    record["content"] = clean_content;
    record["enabled"] = enabled;
    record["updated_at"] = now;
    // Copied after the edits, so the caller also gets members this method does not touch, such as
    // created_at.
    saved = record;
    found = true;
    break;
  }
  if (!found) {
    saved = Json::object();
    saved["id"] = core::new_id();
    saved["title"] = clean_title;
    saved["content"] = clean_content;
    saved["enabled"] = enabled;
    saved["created_at"] = now;
    saved["updated_at"] = now;
    // The new record goes at the end although the list was sorted newest first; list_memories
    // sorts again on each read, so file order matters only between equal stamps.
    records.push_back(saved);
  }
  write_json(memories_path_, records);
  return saved;
}

bool LocalStore::delete_memory(std::string_view memory_id) {
  // A malformed id is answered without taking the lock or reading the file.
  if (!is_valid_record_id(memory_id)) return false;
  std::lock_guard hold(lock_);
  return write_without(*this, memories_path_, list_memories(), memory_id);
}

Json LocalStore::list_schedules() {
  Json records = read_record_list(schedules_path_);
  // The earliest next run comes first; a task whose next_run_at is null or missing sorts ahead of
  // the dated ones.
  sort_by(records, "next_run_at", false);
  return records;
}

Json LocalStore::save_schedule(const Json& schedule) {
  if (!schedule.is_object()) throw core::InvalidInput("定时任务标识无效");
  std::string id = core::json::text(schedule, "id");
  // Unlike save_memory, an id given by the caller is kept even when no stored task has it: saving
  // "abc" into an empty list creates task "abc".
  if (id.empty()) id = core::new_id();
  if (!is_valid_record_id(id)) throw core::InvalidInput("定时任务标识无效");
  const std::string now = core::now_iso();

  std::lock_guard hold(lock_);
  Json records = list_schedules();
  Json saved;
  bool found = false;
  for (Json& record : records) {
    if (!has_id(record, id)) continue;
    // A merge, not a replacement: members absent from `schedule`, such as last_status, keep their
    // stored values. The id and updated_at are set afterwards so that the merge cannot decide
    // them.
    for (const auto& [member, value] : schedule.items()) record[member] = value;
    record["id"] = id;
    record["updated_at"] = now;
    saved = record;
    found = true;
    break;
  }
  if (!found) {
    saved = Json::object();
    saved["id"] = id;
    for (const auto& [member, value] : schedule.items()) {
      if (member != "id") saved[member] = value;
    }
    // These defaults follow the copy, so a new task starts as pending with no last run even if
    // `schedule` brought its own values for them.
    saved["created_at"] = now;
    saved["updated_at"] = now;
    saved["last_run_at"] = nullptr;
    saved["last_status"] = "pending";
    saved["last_error"] = "";
    records.push_back(saved);
  }
  write_json(schedules_path_, records);
  return saved;
}

bool LocalStore::delete_schedule(std::string_view schedule_id) {
  if (!is_valid_record_id(schedule_id)) return false;
  std::lock_guard hold(lock_);
  return write_without(*this, schedules_path_, list_schedules(), schedule_id);
}

}  // namespace kivo::storage
