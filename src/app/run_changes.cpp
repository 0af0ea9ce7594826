/*
 * Records which files an agent run writes, and later lists, compares or reverts them. RunChanges
 * hooks into the runtime: the before-write hook notes the id of the version just kept, and the
 * after-write hook turns it into a change record with a digest of the new content. store_in then
 * puts the record into the conversation, where ChangeService finds it by run id. The digest
 * decides whether a file was touched after the run, and the version id leads back to the earlier
 * content. Both hooks share a mutex-guarded state that can outlive the RunChanges object.
 */
#include "app/run_changes.hpp"

#include <system_error>
#include <utility>

#include "core/errors.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/approval_preview.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::app {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The digest of a file's content now; nullopt when it is not there or cannot be read.
std::optional<std::string> content_digest(const fs::path& path) {
  // An empty file still has a digest; only a failed read gives nullopt.
  std::optional<std::string> bytes = platform::files::try_read_all(path);
  if (!bytes) return std::nullopt;
  return core::sha256_hex(*bytes);
}

// The change's file in the current workspace, or nullopt when its path leads outside it (a record
// edited by hand, or a link put in place since).
std::optional<fs::path> confined_target(const fs::path& workspace, const std::string& relative) {
  // An embedded NUL is refused because system calls would end the path there and reach a different
  // file from the one checked.
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path given = platform::files::path_from_utf8(relative);
  // Joining a rooted path to the workspace would replace the workspace part, so "/etc/x" or "C:x"
  // is turned away before the join.
  if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) return std::nullopt;
  // Resolved before the containment test, so that "a/../../b" is judged by where it really leads.
  // The workspace folder itself is no valid target either.
  const fs::path target = platform::files::resolve(workspace / given);
  if (!platform::files::is_within(target, workspace) || target == workspace) return std::nullopt;
  return target;
}

// Anything that cannot be proved unchanged counts as changed: a path outside the workspace, a file
// that is gone or unreadable, and a record whose digest is missing or null.
bool changed_since(const Json& change, const std::optional<fs::path>& target) {
  if (!target) return true;
  const std::optional<std::string> now = content_digest(*target);
  const Json* left = core::json::find(change, "sha256");
  return !now || left == nullptr || !left->is_string() || left->get_ref<const std::string&>() != *now;
}

// The pointer leads into `session`, so it is valid only while that value lives unmodified.
const Json* find_run(const Json& session, const std::string& run_id) {
  const Json* runs = core::json::find(session, FILE_CHANGES_MEMBER);
  if (runs == nullptr || !runs->is_array()) return nullptr;
  for (const Json& run : *runs) {
    if (run.is_object() && core::json::text(run, "run_id") == run_id) return &run;
  }
  return nullptr;
}

// One side of a file's diff: its bytes, or only its size when it is too large for a diff (reading it
// whole would cost that much memory for nothing).
struct DiffSide {
  // When false, the other members keep their defaults, so a missing file has size 0 and empty
  // bytes.
  bool readable = false;
  bool too_large = false;
  // Set for both readable and too large files, as the preview of a large file shows sizes only.
  size_t size = 0;
  std::string bytes;
};

DiffSide read_for_diff(const fs::path& file) {
  DiffSide side;
  std::error_code error;
  const uintmax_t size = fs::file_size(file, error);  // fails for anything but a regular file
  // A file of exactly the limit is still read. If its size cannot be had, the read below is tried
  // all the same and decides whether the side is readable.
  if (!error && size > tools::PREVIEW_MAX_DIFF_BYTES) {
    side.readable = side.too_large = true;
    side.size = static_cast<size_t>(size);
  } else if (std::optional<std::string> bytes = platform::files::try_read_all(file)) {
    side.readable = true;
    side.size = bytes->size();
    side.bytes = std::move(*bytes);
  }
  return side;
}

// The run in the stored conversation (kept in `session`), or null with `missing` naming what is not there.
const Json* find_session_run(storage::LocalStore& store, const std::string& session_id, const std::string& run_id,
                             std::optional<Json>& session, std::string& missing) {
  // The conversation is stored in the caller's variable because the returned run points into it; a
  // local copy would leave that pointer dangling.
  session = store.get_session(session_id);
  if (!session) {
    missing = "找不到这段对话";
    return nullptr;
  }
  const Json* run = find_run(*session, run_id);
  if (run == nullptr) missing = "找不到这一轮任务";
  return run;
}

// Gives one entry of the undo's "skipped" list; the reason is text for the user.
Json skipped(const std::string& path, const std::string& reason) { return Json{{"path", path}, {"reason", reason}}; }

}  // namespace

size_t user_turns(const Json& history) {
  size_t turns = 0;
  // A history that is not an array counts as no turns.
  if (!history.is_array()) return 0;
  for (const Json& message : history)
    if (core::json::text(message, "role") == "user") ++turns;
  return turns;
}

// Id and start time are fixed here, so each later store_in writes the same run and replaces its
// earlier record.
RunChanges::RunChanges(std::shared_ptr<storage::LocalStore> store, fs::path workspace, size_t turn)
    : store_(std::move(store)),
      workspace_(std::move(workspace)),
      run_id_(core::new_id()),
      started_at_(core::now_iso()),
      turn_(turn),
      state_(std::make_shared<State>()) {}

// The hooks capture the shared state and copies of the other members, never `this`, so they stay
// valid if the runtime outlives this object. Must be called after the runtime is made, since it
// replaces the before-write hook set there.
void RunChanges::attach(tools::ToolRuntime& runtime) {
  auto versions = std::make_shared<storage::FileVersions>(store_->versions_dir(), &store_->lock());
  auto state = state_;
  const fs::path workspace = workspace_;
  runtime.before_write_callback = [versions, state, workspace, store = store_](const fs::path& target,
                                                                               const std::string& display) {
    std::optional<Json> record = storage::record_version_before_agent_write(*versions, workspace, target, display);
    // No version was recorded for this write, so there is no id to note.
    if (!record) return;
    std::lock_guard lock(state->mutex);
    // A later write to the same path replaces the id here, but the change record keeps the one it
    // took at the first write.
    state->versions[core::json::text(*record, "path")] = core::json::text(*record, "id");
  };
  runtime.after_write_callback = [state, workspace](const fs::path& target, const std::string& display, bool created) {
    const std::optional<std::string> relative = storage::agent_write_relative_path(workspace, target, display);
    if (!relative) return;
    // The file is read and hashed before the mutex is taken, so other writes do not wait for it.
    const std::optional<std::string> digest = content_digest(platform::files::resolve(fs::absolute(target)));
    std::lock_guard lock(state->mutex);
    for (Json& change : state->changes) {
      // The first change of a path says what was there before the run; later ones only move its end.
      if (core::json::text(change, "path") != *relative) continue;
      // For an existing a.txt written twice, the first write records "modified" with version v1.
      // The second stores v2 in the map but moves only this digest, so an undo returns to v1, the
      // content before the run.
      change["sha256"] = digest ? Json(*digest) : Json(nullptr);
      return;
    }
    Json change = Json::object();
    change["path"] = *relative;
    auto version = state->versions.find(*relative);
    // A file with no noted version is treated as created even if the writer did not say so,
    // because there would be no earlier content to restore.
    const bool is_new = created || version == state->versions.end();
    change["change"] = is_new ? "created" : "modified";
    change["version_id"] = is_new ? Json(nullptr) : Json(version->second);
    // A null digest makes changed_since answer true, so an undo skips the file unless forced.
    change["sha256"] = digest ? Json(*digest) : Json(nullptr);
    state->changes.push_back(std::move(change));
  };
}

void RunChanges::store_in(Json& session) const {
  Json changes;
  {
    // The changes are copied under the mutex and the conversation is edited after its release, so
    // a hook is held up only for the copy.
    std::lock_guard lock(state_->mutex);
    // A run without writes leaves the conversation untouched and does not even add the member.
    if (state_->changes.empty()) return;
    changes = state_->changes;
  }
  Json record = Json::object();
  record["run_id"] = run_id_;
  record["started_at"] = started_at_;
  record["turn"] = turn_;
  record["changes"] = std::move(changes);
  // A member of another type is replaced by an empty array, as the loop and push_back below need
  // one.
  if (!session.contains(FILE_CHANGES_MEMBER) || !session[FILE_CHANGES_MEMBER].is_array())
    session[FILE_CHANGES_MEMBER] = Json::array();
  for (Json& run : session[FILE_CHANGES_MEMBER]) {
    if (run.is_object() && core::json::text(run, "run_id") == run_id_) {
      // Replaced in place, which keeps the runs in order, oldest first.
      run = std::move(record);
      return;
    }
  }
  session[FILE_CHANGES_MEMBER].push_back(std::move(record));
}

ChangeService::ChangeService(SettingsSource settings, StoreSource store)
    : settings_(std::move(settings)), store_(std::move(store)) {}

// Whether a file has changed is worked out anew on each call against the workspace in the current
// settings, so the answer can differ between calls without the conversation being altered.
std::optional<Json> ChangeService::changes(const std::string& session_id) {
  auto store = store_();
  const std::optional<Json> session = store->get_session(session_id);
  if (!session) return std::nullopt;
  const fs::path workspace = platform::files::resolve_user_path(settings_()->workspace);
  Json runs = Json::array();
  const Json* recorded = core::json::find(*session, FILE_CHANGES_MEMBER);
  if (recorded != nullptr && recorded->is_array()) {
    for (const Json& run : *recorded) {
      const Json* changes = core::json::find(run, "changes");
      if (changes == nullptr || !changes->is_array() || changes->empty()) continue;
      Json shown = Json::array();
      for (const Json& change : *changes) {
        const std::string path = core::json::text(change, "path");
        Json item = Json::object();
        item["path"] = path;
        // Any value other than "created" is shown as "modified", matching how undo and diff
        // branch.
        item["change"] = core::json::text(change, "change") == "created" ? "created" : "modified";
        const Json* version = core::json::find(change, "version_id");
        item["version_id"] = version != nullptr && version->is_string() ? *version : Json(nullptr);
        // A path that leads outside the workspace gives nullopt here and is therefore reported as
        // changed.
        item["changed_since"] = changed_since(change, confined_target(workspace, path));
        shown.push_back(std::move(item));
      }
      Json entry = Json::object();
      entry["run_id"] = core::json::text(run, "run_id");
      entry["started_at"] = core::json::text(run, "started_at");
      entry["changes"] = std::move(shown);
      const Json* turn = core::json::find(run, "turn");
      // The turn is left out of the entry when the record holds no unsigned number, so a reader
      // must allow for its absence.
      if (turn != nullptr && turn->is_number_unsigned()) entry["turn"] = *turn;
      runs.push_back(std::move(entry));
    }
  }
  return Json{{"runs", std::move(runs)}};
}

// Works file by file: a file that cannot be undone is listed with its reason and the loop goes on,
// so one run may end partly restored. Each change that is handled ends in exactly one of the three
// lists.
std::optional<Json> ChangeService::undo(const std::string& session_id, const std::string& run_id, const Json& body,
                                        std::string& missing) {
  // Asked before the store is read, so an unapproved request is refused even for an unknown
  // conversation.
  if (!core::json::flag(body, "approved")) throw core::InvalidInput("请先确认撤销");
  const bool force = core::json::flag(body, "force");
  auto store = store_();
  std::optional<Json> session;
  const Json* run = find_session_run(*store, session_id, run_id, session, missing);
  if (run == nullptr) return std::nullopt;

  const fs::path workspace = platform::files::resolve_user_path(settings_()->workspace);
  // Shares the store's lock, as the hooks' version store does.
  storage::FileVersions versions(store->versions_dir(), &store->lock());
  Json restored = Json::array();
  Json removed = Json::array();
  Json skips = Json::array();
  const Json* changes = core::json::find(*run, "changes");
  if (changes != nullptr && changes->is_array()) {
    for (const Json& change : *changes) {
      const std::string path = core::json::text(change, "path");
      const std::optional<fs::path> target = confined_target(workspace, path);
      if (!target) {
        skips.push_back(skipped(path, "文件不在工作区内"));
        continue;
      }
      std::error_code error;
      const bool exists = fs::exists(*target, error);
      // A folder or other special file now standing at the path is never removed or overwritten,
      // not even with force.
      if (exists && !fs::is_regular_file(*target, error)) {
        skips.push_back(skipped(path, "目标不是普通文件"));
        continue;
      }
      // Force lifts only this check; the workspace and file type checks above still apply. A
      // missing file also counts as changed, so without force it is skipped here as deleted.
      if (!force && changed_since(change, target)) {
        skips.push_back(skipped(path, exists ? "文件在本轮之后又被修改过" : "文件在本轮之后已被删除"));
        continue;
      }
      if (core::json::text(change, "change") == "created") {
        // Reached only with force, since changed_since is true for a missing file.
        if (!exists) {
          skips.push_back(skipped(path, "文件已不存在"));
          continue;
        }
        // Kept first, so that the undo itself can be undone from the file's versions.
        versions.create_file_version(*target, path);
        fs::remove(*target);
        removed.push_back(path);
        continue;
      }
      const std::string version_id = core::json::text(change, "version_id");
      // With force a deleted file can be brought back, and its folder may have gone with it, so
      // the parents are made before the copy.
      if (!exists) platform::files::create_folders(target->parent_path(), platform::files::Access::Ordinary);
      // A false result means nothing was restored from that version id, so the file is reported as
      // skipped.
      if (!versions.restore_file_version(path, version_id, *target)) {
        skips.push_back(skipped(path, "找不到修改前的版本"));
        continue;
      }
      restored.push_back(path);
    }
  }
  return Json{{"restored", std::move(restored)}, {"removed", std::move(removed)}, {"skipped", std::move(skips)}};
}

// Compares with the file as it is now, not as the run left it, so later edits appear in the
// preview too.
std::optional<Json> ChangeService::diff(const std::string& session_id, const std::string& run_id,
                                        const std::string& path, std::string& missing) {
  auto store = store_();
  std::optional<Json> session;
  const Json* run = find_session_run(*store, session_id, run_id, session, missing);
  if (run == nullptr) return std::nullopt;
  const Json* changes = core::json::find(*run, "changes");
  if (changes == nullptr || !changes->is_array()) {
    missing = "找不到这一轮任务";
    return std::nullopt;
  }
  const Json* change = nullptr;
  // No early exit, so the last match would win; RunChanges records each path once per run.
  for (const Json& item : *changes)
    if (core::json::text(item, "path") == path) change = &item;
  if (change == nullptr) {
    missing = "这一轮没有修改这个文件";
    return std::nullopt;
  }

  const fs::path workspace = platform::files::resolve_user_path(settings_()->workspace);
  const std::optional<fs::path> target = confined_target(workspace, path);
  // A path outside the workspace gives an empty, unreadable side and is handled like a missing
  // file.
  const DiffSide now = target ? read_for_diff(*target) : DiffSide{};
  Json preview;
  if (core::json::text(*change, "change") == "created") {
    if (!now.readable) {
      // A created file that is gone since is answered with an empty preview instead of an error.
      preview = tools::preview_object("new_file", "", 0);
    } else {
      // nullopt stands for the earlier size, because a created file had none.
      preview = now.too_large ? tools::too_large_preview(std::nullopt, now.size)
                              : tools::content_preview(path, false, "", now.bytes);
    }
  } else {
    // The version's copy, found through its record in the path's history.
    storage::FileVersions versions(store->versions_dir(), &store->lock());
    const std::string version_id = core::json::text(*change, "version_id");
    DiffSide before;
    for (const Json& record : versions.list_file_versions(path)) {
      if (core::json::text(record, "id") != version_id) continue;
      const std::string file = core::json::text(record, "file");
      // Only a bare file name is joined to the version folder. A name that is empty or holds
      // either separator is ignored, which leaves `before` unreadable and ends in the message
      // below.
      if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos && !file.empty())
        before = read_for_diff(versions.version_dir(path) / platform::files::path_from_utf8(file));
    }
    if (!before.readable) {
      missing = "找不到修改前的版本";
      return std::nullopt;
    }
    // One side over the limit is enough to show sizes only. A file deleted since the run counts as
    // size 0 with empty content, so its diff shows everything removed.
    preview = before.too_large || now.too_large ? tools::too_large_preview(before.size, now.size)
                                                : tools::content_preview(path, true, before.bytes, now.bytes);
  }
  return Json{{"path", path}, {"preview", std::move(preview)}};
}

}  // namespace kivo::app
