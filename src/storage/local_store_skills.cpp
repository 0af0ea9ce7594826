// Installed skills: one file per skill in `skills`, named by the skill's id.
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "storage/record_id.hpp"

namespace kivo::storage {

using core::Json;

namespace {

// Letters, digits, "-" and "_", with at least one letter or digit: nothing that could leave the folder.
bool is_valid_skill_id(std::string_view id) {
  // Dropping the two separators lets the record id check do the rest: "my-skill_2" is tested as
  // "myskill2", while "--" becomes empty and is refused. An id that spells a device name once
  // joined, such as "co-n", is refused as well.
  std::string bare;
  for (char c : id) {
    if (c != '-' && c != '_') bare.push_back(c);
  }
  return is_valid_record_id(bare);
}

// Records without a text stamp yield "" and therefore lead the listing, which runs oldest first.
std::string installed_at(const Json& record) {
  const Json* value = core::json::find(record, "installed_at");
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string utf8_name(const fs::path& path) {
  auto u8 = path.filename().u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

// The id goes into the name unchecked; get_skill, save_skill and delete_skill validate it before
// calling.
fs::path LocalStore::skill_path(std::string_view skill_id) const {
  std::string name = std::string(skill_id) + ".json";
  return skills_dir_ / fs::path(std::u8string(name.begin(), name.end()));
}

Json LocalStore::list_skills() {
  std::vector<std::pair<std::string, fs::path>> files;
  Json records = Json::array();
  // Held for both the directory walk and the reads, so a save or delete through this store cannot
  // fall between them.
  std::lock_guard hold(lock_);
  std::error_code error;
  // The error_code forms do not throw for file system errors: a folder that cannot be opened gives
  // an empty list, and a failure midway ends the walk with the files found so far.
  for (fs::directory_iterator it(skills_dir_, error), end; !error && it != end; it.increment(error)) {
    std::string name = utf8_name(it->path());
    // Kept apart from `error`, so one entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code type_error;
    if (name.ends_with(".json") && it->is_regular_file(type_error)) files.emplace_back(std::move(name), it->path());
  }
  // File-name order first, so records installed at the same moment keep one order between calls.
  std::sort(files.begin(), files.end());
  for (const auto& [name, path] : files) {
    auto record = read_json_file(path, env_);
    if (!record || record->is_null() || (record->is_object() && record->empty())) continue;
    if (!record->is_object()) continue;  // the listing's readers take members by name
    records.push_back(std::move(*record));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Json& a, const Json& b) { return installed_at(a) < installed_at(b); });
  return records;
}

std::optional<Json> LocalStore::get_skill(std::string_view skill_id) {
  if (!is_valid_skill_id(skill_id)) return std::nullopt;
  std::lock_guard hold(lock_);
  auto record = read_json_file(skill_path(skill_id), env_);
  // An empty object counts as absent, matching what list_skills leaves out.
  if (!record || !record->is_object() || record->empty()) return std::nullopt;
  return record;
}

void LocalStore::save_skill(const Json& record) {
  std::string id = core::json::text(record, "id");
  if (!record.is_object() || !is_valid_skill_id(id)) throw core::InvalidInput("技能标识无效");
  std::lock_guard hold(lock_);
  // The record is written as given, without merging: members the stored file had and `record`
  // lacks are not carried over.
  write_json(skill_path(id), record);
}

bool LocalStore::delete_skill(std::string_view skill_id) {
  if (!is_valid_skill_id(skill_id)) return false;
  std::lock_guard hold(lock_);
  fs::path path = skill_path(skill_id);
  const int error = env_.remove(path);
  // ENOENT means there was nothing to delete and gives false; other errors are raised.
  if (error != 0 && error != ENOENT) platform::files::raise_os_error(error, path);
  const bool removed = error == 0;
  return removed;
}

}  // namespace kivo::storage
