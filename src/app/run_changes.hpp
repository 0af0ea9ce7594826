#pragma once
// The files a run created or changed, kept in its conversation (member `file_changes`), and the undo of
// one run: every changed file back to its version from before the run, every created file removed after
// a version of it was kept.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "core/json.hpp"

namespace kivo::tools {
struct ToolRuntime;
}

namespace kivo::app {

// The conversation member holding the change records, oldest run first.
inline constexpr const char* FILE_CHANGES_MEMBER = "file_changes";

// One run's record, filled by the runtime's write hooks.
class RunChanges {
 public:
  // `turn` counts the conversation's user messages before the run's own (where the page shows it).
  RunChanges(std::shared_ptr<storage::LocalStore> store, std::filesystem::path workspace, size_t turn);

  // Takes over the runtime's before-write hook (the version is still recorded first, its id now kept)
  // and listens to every write. Writes outside the workspace are not recorded: an undo never goes there.
  void attach(tools::ToolRuntime& runtime);
  // Puts the record into the conversation when the run changed something; saving again replaces it.
  void store_in(core::Json& session) const;
  const std::string& run_id() const { return run_id_; }

 private:
  struct State {
    std::mutex mutex;  // a leaf
    core::Json changes = core::Json::array();
    std::map<std::string, std::string> versions;  // relative path → version id recorded just before a write
  };
  std::shared_ptr<storage::LocalStore> store_;
  std::filesystem::path workspace_;
  std::string run_id_;
  std::string started_at_;
  size_t turn_;
  std::shared_ptr<State> state_;
};

// The user messages of a history, counted as `turn` counts them.
size_t user_turns(const core::Json& history);

class ChangeService {
 public:
  ChangeService(SettingsSource settings, StoreSource store);

  // {"runs": [...]} of the conversation, each change with `changed_since`; nullopt without it.
  std::optional<core::Json> changes(const std::string& session_id);
  // Undoes one run. core::InvalidInput "请先确认撤销" without `approved`; nullopt for an unknown
  // conversation or run, with `missing` set to the message saying which.
  std::optional<core::Json> undo(const std::string& session_id, const std::string& run_id, const core::Json& body,
                                 std::string& missing);
  // {"path", "preview"}: the file as it is now against its version from before the run (a created file:
  // its first lines), in the form of an approval preview. nullopt, with `missing` set, for an unknown
  // conversation, run or path of that run.
  std::optional<core::Json> diff(const std::string& session_id, const std::string& run_id, const std::string& path,
                                 std::string& missing);

 private:
  SettingsSource settings_;
  StoreSource store_;
};

}  // namespace kivo::app
