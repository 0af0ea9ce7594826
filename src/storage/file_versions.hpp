#pragma once
// The version history of workspace files, kept below the account's `versions` folder. Each relative
// path has one folder (named by a digest of the path text); a version is a byte-for-byte copy of the file
// with its times and permission bits, and a metadata record beside it.
// The copy is named after the version id plus the source's extension; a source whose extension is
// ".json" in any letter case gets ".copy" appended as well ("<id>.json.copy"), so that no copy has the
// name of a record and the listing, which reads the names ending in ".json", never takes one for a record.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/env.hpp"

namespace kivo::storage {

namespace fs = std::filesystem;

// The first 24 lowercase hex digits of the SHA-256 of the relative path's UTF-8 bytes. The text is taken
// as given: "notes/a.txt" and "./notes/a.txt" have different keys.
std::string version_path_key(std::string_view relative_path);
// "20250301T081530123456Z-1a2b3c4d": UTC time with microseconds, then 8 random hex digits. Sorts by time.
std::string new_version_id();

class FileVersions {
 public:
  // `store_lock` is the store's lock, held while listing; recording needs no lock (names are unique).
  explicit FileVersions(fs::path versions_dir, std::recursive_mutex* store_lock = nullptr,
                        platform::Env& env = platform::Env::system());

  // Copies `source` into the path's history and returns the metadata record (`id`, `path`, `created_at`,
  // `size`, `file`); nullopt when the source is not an existing regular file. Throws core::IoError when
  // the copy or the record cannot be written.
  std::optional<core::Json> create_file_version(const fs::path& source, std::string_view relative_path);
  // The path's records, newest first; empty when it has no history.
  core::Json list_file_versions(std::string_view relative_path);
  // Records the destination's current content, then copies the version over it. False, with nothing
  // changed, for a malformed id, an id of another path's history, or a missing copy.
  bool restore_file_version(std::string_view relative_path, std::string_view version_id, const fs::path& destination);
  // The copy a version of this path's history keeps; nullopt in the cases where a restore is refused.
  std::optional<fs::path> version_copy(std::string_view relative_path, std::string_view version_id);
  // The path's version folder (not created).
  fs::path version_dir(std::string_view relative_path) const;

  const fs::path& versions_dir() const { return versions_dir_; }

 private:
  fs::path versions_dir_;
  std::recursive_mutex* store_lock_;
  platform::Env& env_;
};

// The runtime's before-write callback of agent writes: records a version of `target` under its path
// relative to `workspace` (forward slashes; the display path when that is empty). A target outside the
// workspace is not recorded. Failures propagate, so the write that asked for the snapshot does not happen.
void record_before_agent_write(FileVersions& versions, const fs::path& workspace, const fs::path& target,
                               const std::string& display_path);

// The same, returning the version's record; nullopt when nothing was recorded (outside the workspace,
// or no regular file there).
std::optional<core::Json> record_version_before_agent_write(FileVersions& versions, const fs::path& workspace,
                                                            const fs::path& target, const std::string& display_path);
// The path a target's versions are kept under: relative to `workspace` with forward slashes (the display
// path when that is empty); nullopt outside the workspace.
std::optional<std::string> agent_write_relative_path(const fs::path& workspace, const fs::path& target,
                                                     const std::string& display_path);

// The same as a callable for the runtime; `current_workspace` is asked at each call (the settings'
// workspace, which may change between runs).
using BeforeAgentWrite = std::function<void(const fs::path& target, const std::string& display_path)>;
BeforeAgentWrite make_before_agent_write(FileVersions& versions, std::function<fs::path()> current_workspace);

}  // namespace kivo::storage
