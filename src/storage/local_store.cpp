/*
 * Opens the account's data folder, lays out its subfolders and clears leftovers of interrupted
 * writes before the store is used. Reads and writes of JSON files then pass through small wrappers
 * that take the store's lock, and settings are loaded and saved through them. The export gathers
 * settings, sessions and the other record lists into one object. Because the lock is re-entrant, a
 * caller may hold it around several of these calls.
 */
#include "storage/local_store.hpp"

#include <algorithm>
#include <system_error>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "platform/environment.hpp"
#include "platform/file_times.hpp"
#include "platform/files.hpp"
#include "storage/json_file.hpp"
#include "storage/session_scan.hpp"

namespace kivo::storage {

using core::Json;

namespace {

// The data folder and everything below it belong to the account alone: folders it creates are 0700.
void create_folder(const fs::path& folder, platform::Env& env) {
  platform::files::create_folders(folder, platform::files::Access::Private, env);
}

// Temporary files of writes cut short by an earlier end of the program (".<name>.<hex>.tmp"); those of
// this process are newer than its start and are left to their writers.
const fs::file_time_type kProcessStart = fs::file_time_type::clock::now();

// Cleanup is best effort: a folder that cannot be read ends the loop quietly, and a problem with
// one entry skips that entry alone.
void remove_stale_temp_files(const fs::path& folder, platform::Env& env) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = platform::files::utf8_path(it->path().filename());
    // Six characters is the shortest name with something between the leading dot and ".tmp", such
    // as ".a.tmp".
    if (name.size() < 6 || name.front() != '.' || !name.ends_with(".tmp")) continue;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    // The full precision: in whole seconds a file this process has only just begun would look older.
    if (platform::last_write_time(it->path(), entry_error) >= kProcessStart || entry_error) continue;
    env.remove(it->path());
  }
}

}  // namespace

fs::path default_store_root() {
  const std::optional<std::string> appdata = platform::environment_variable("APPDATA");
  // An empty APPDATA counts as unset; otherwise the store would land relative to the current
  // folder.
  fs::path base =
      appdata && !appdata->empty() ? platform::files::path_from_utf8(*appdata) : platform::files::home_folder();
  fs::path current = base / "Kivo";
  fs::path legacy = base / "Tulo";
  std::error_code error;
  // The legacy folder is used only while "Kivo" does not exist; once both are there, "Kivo" wins.
  if (!fs::exists(current, error) && fs::exists(legacy, error)) return legacy;
  return current;
}

// Members are initialised in the order the class declares them, so env_ and then root_ must stay
// declared ahead of the paths built from them.
LocalStore::LocalStore(std::optional<fs::path> root, platform::Env& env)
    : env_(env),
      root_(platform::files::resolve(fs::absolute(root ? *root : default_store_root()), env_)),
      sessions_dir_(root_ / "sessions"),
      skills_dir_(root_ / "skills"),
      settings_path_(root_ / "settings.json"),
      memories_path_(root_ / "memories.json"),
      schedules_path_(root_ / "schedules.json"),
      versions_dir_(root_ / "versions") {
  create_folder(sessions_dir_, env_);
  create_folder(skills_dir_, env_);
  create_folder(versions_dir_, env_);
  // The versions folder is left out here because its files sit one level lower, in a folder for
  // each path; the loop below sweeps those.
  for (const fs::path& folder : {root_, sessions_dir_, skills_dir_}) remove_stale_temp_files(folder, env_);
  std::error_code error;
  for (fs::directory_iterator it(versions_dir_, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) remove_stale_temp_files(it->path(), env_);
  }
}

Json LocalStore::read_json(const fs::path& path, const Json& fallback) {
  std::lock_guard hold(lock_);
  return read_json_file(path, fallback, env_);
}

std::optional<Json> LocalStore::read_json(const fs::path& path) {
  std::lock_guard hold(lock_);
  return read_json_file(path, env_);
}

void LocalStore::write_json(const fs::path& path, const Json& value) {
  std::lock_guard hold(lock_);
  write_json_file(path, value, env_);
}

Json LocalStore::load_settings() {
  // The fallback covers a missing or broken file; the object check below covers valid JSON of
  // another kind, such as a list.
  Json settings = read_json(settings_path_, Json::object());
  // Later code reads members by name; anything but an object would break it.
  return settings.is_object() ? settings : Json::object();
}

void LocalStore::save_settings(const Json& settings) { write_json(settings_path_, settings); }

// The lock is held for the session files as a group, while settings and the other lists are read
// by separate calls. A caller who needs one consistent moment can hold lock() around the whole
// export.
Json LocalStore::export_account_data() {
  Json settings = load_settings();
  // Removes the key from the loaded copy only; the settings file keeps it.
  settings.erase("api_key");

  Json sessions = Json::array();
  {
    std::lock_guard hold(lock_);
    // Directory order is unspecified, so names are collected and sorted first to give the export a
    // stable order.
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    for (fs::directory_iterator it(sessions_dir_, error), end; !error && it != end; it.increment(error)) {
      auto u8 = it->path().filename().u8string();
      std::string name(u8.begin(), u8.end());
      std::error_code type_error;
      // Testing the end of the name also passes over temporary files and broken ones set aside as
      // "<name>.json.broken-<stamp>".
      if (name.ends_with(".json") && it->is_regular_file(type_error)) {
        files.emplace_back(std::move(name), it->path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& [name, path] : files) {
      auto record = read_json_file(path, env_);
      // An unreadable file or one that is not a session record is left out, and the export carries
      // on.
      if (record && is_session_record(*record)) sessions.push_back(std::move(*record));
    }
  }

  Json out = Json::object();
  out["format"] = std::string(EXPORT_FORMAT);
  out["version"] = 1;
  out["exported_at"] = core::now_iso();
  out["settings"] = std::move(settings);
  out["sessions"] = std::move(sessions);
  out["skills"] = list_skills();
  out["memories"] = list_memories();
  out["schedules"] = list_schedules();
  return out;
}

}  // namespace kivo::storage
