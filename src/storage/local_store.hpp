#pragma once
// The account's local database: a folder of JSON files (settings, sessions, skills, memories,
// schedules, file versions). Every file operation holds the store's re-entrant lock.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/env.hpp"
#include "storage/session_index.hpp"

namespace kivo::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view DEFAULT_SESSION_TITLE = "新对话";
inline constexpr std::string_view LEGACY_SESSION_TITLE = "New conversation";
inline constexpr std::string_view EXPORT_FORMAT = "kivo-account-export";

// The folder a store opened without one uses: "Kivo" under APPDATA (the home folder when unset), or
// the legacy "Tulo" beside it when only that exists.
fs::path default_store_root();

class LocalStore {
 public:
  // Opens the store on `root` (links resolved) and creates `sessions`, `skills` and `versions` below it.
  // Every file operation goes through `env`.
  explicit LocalStore(std::optional<fs::path> root = std::nullopt, platform::Env& env = platform::Env::system());
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& sessions_dir() const { return sessions_dir_; }
  const fs::path& skills_dir() const { return skills_dir_; }
  const fs::path& settings_path() const { return settings_path_; }
  const fs::path& memories_path() const { return memories_path_; }
  const fs::path& schedules_path() const { return schedules_path_; }
  const fs::path& versions_dir() const { return versions_dir_; }
  platform::Env& env() const { return env_; }

  // For read-modify-write sequences over several store operations; re-entrant.
  std::recursive_mutex& lock() { return lock_; }

  // File rules of the store: a missing or broken file reads as `fallback`; writes are atomic.
  core::Json read_json(const fs::path& path, const core::Json& fallback);
  std::optional<core::Json> read_json(const fs::path& path);
  void write_json(const fs::path& path, const core::Json& value);

  // The settings object; an empty object when the file is missing, unreadable or not an object.
  core::Json load_settings();
  void save_settings(const core::Json& settings);

  // Summaries (`id`, `title`, `created_at`, `updated_at`), most recently updated first.
  core::Json list_sessions();
  // A new record titled "新对话" with an empty history, already saved.
  core::Json create_session();
  // The record, or nullopt for an invalid id or a missing or broken file. A legacy title reads as "新对话".
  std::optional<core::Json> get_session(std::string_view id);
  // Stamps `updated_at` on `record` (the caller's object changes too) and writes the whole object.
  // Throws core::InvalidInput "对话标识无效" when the record's id cannot name a session file.
  void save_session(core::Json& record);
  // True when a file was removed; false for an invalid id or a missing file.
  bool delete_session(std::string_view id);

  // Memories (memories.json), all of them, most recently updated first.
  core::Json list_memories();
  // Trims the title (120 characters) and content (8000); either empty throws core::InvalidInput
  // "长期记忆需要标题和内容" before the file is touched. An id naming a record changes it in place; any
  // other id creates a new record with an id of its own. Returns a copy of the saved record.
  core::Json save_memory(const std::string& title, const std::string& content, const std::string& memory_id = "",
                         bool enabled = true);
  // False for an invalid or unknown id (the file is then not written).
  bool delete_memory(std::string_view memory_id);

  // Installed skills (skills/<id>.json), earliest installation first.
  core::Json list_skills();
  std::optional<core::Json> get_skill(std::string_view skill_id);
  // Writes the whole record; an id that cannot name a skill file throws core::InvalidInput "技能标识无效".
  void save_skill(const core::Json& record);
  bool delete_skill(std::string_view skill_id);

  // Scheduled tasks (schedules.json), earliest `next_run_at` first.
  core::Json list_schedules();
  // Merges into the record with the same id, or appends a new one with its bookkeeping members; an id of
  // other characters than letters and digits throws core::InvalidInput "定时任务标识无效".
  core::Json save_schedule(const core::Json& schedule);
  bool delete_schedule(std::string_view schedule_id);

  // Settings without `api_key`, every session, skill, memory and schedule record.
  core::Json export_account_data();

 private:
  core::Json read_record_list(const fs::path& path);
  fs::path skill_path(std::string_view skill_id) const;
  fs::path session_path(std::string_view id) const;

  platform::Env& env_;
  fs::path root_;
  fs::path sessions_dir_;
  fs::path skills_dir_;
  fs::path settings_path_;
  fs::path memories_path_;
  fs::path schedules_path_;
  fs::path versions_dir_;
  std::recursive_mutex lock_;
  SessionIndex session_index_;
};

}  // namespace kivo::storage
