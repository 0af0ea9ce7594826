#pragma once
// The operations behind the page's workspace file panel: browsing, reading and saving text files,
// previews, opening with the system's program, copies and the version history. Paths from the page are
// workspace-relative texts with forward slashes ("" is the workspace itself). Refusals throw
// core::InvalidInput with the user's message; system failures throw core::IoError.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/run_assembly.hpp"
#include "app/services.hpp"
#include "core/json.hpp"

namespace kivo::app {
class KivoApplication;
}

namespace kivo::app::file_panel {

inline constexpr size_t LIST_LIMIT = 500;
inline constexpr std::string_view OUTSIDE_WORKSPACE = "路径超出了项目文件夹";
inline constexpr long long READ_LAST_LINE = 2000;

struct WorkspaceTarget {
  std::filesystem::path workspace;  // the current settings' workspace, absolute, links resolved
  std::filesystem::path target;     // the path joined to it and resolved; always inside it
};

// The panel over the workspace of the settings in effect and the active account's version history.
class FilePanel {
 public:
  FilePanel(SettingsSource settings, StoreSource store, const RunAssembly& assembly)
      : settings_(std::move(settings)), store_(std::move(store)), assembly_(assembly) {}

  WorkspaceTarget workspace_target(const std::string& path) const;
  core::Json list_files(const std::string& path) const;
  core::Json read_file(const std::string& path) const;
  core::Json write_file(const std::string& path, const std::string& content, bool approved) const;
  core::Json preview_project_file(const std::string& path) const;
  core::Json open_project_file(const std::string& path) const;
  core::Json save_project_copy(const std::string& path) const;
  core::Json file_versions(const std::string& path) const;
  core::Json restore_file_version(const std::string& path, const std::string& version_id, bool approved) const;
  core::Json file_version_text(const std::string& path, const std::string& version_id) const;

 private:
  // A runtime of the current settings whose questions are all allowed: the user's click is the consent.
  tools::ToolRuntime runtime() const;

  SettingsSource settings_;
  StoreSource store_;
  const RunAssembly& assembly_;
};

// The operations below are the application's panel's (see FilePanel).
// Joins `path` to the workspace (an absolute path replaces it) and resolves it as the system would walk
// it (platform::files::resolve: every link followed, a dangling one to where it points); "路径超出了项目文件夹"
// when the result does not lie inside the workspace.
WorkspaceTarget workspace_target(KivoApplication& app, const std::string& path);

// `path` (the folder relative to the workspace) and `entries` (`name`, `path`, `type`, `size`).
core::Json list_files(KivoApplication& app, const std::string& path);
// The first 2000 lines through the read tool, without line numbers: `path`, `content`, `total_lines`,
// `truncated`. The path is resolved as the tool resolves it, not confined.
core::Json read_file(KivoApplication& app, const std::string& path);
// Records the current content as a version, then writes through the write tool; answers its result.
core::Json write_file(KivoApplication& app, const std::string& path, const std::string& content, bool approved);
// `path` as sent and the preview members.
core::Json preview_project_file(KivoApplication& app, const std::string& path);
// `ok` true once the system's program was started.
core::Json open_project_file(KivoApplication& app, const std::string& path);
// Copies the file beside itself under the first free copy name: `path` and `name` of the copy.
core::Json save_project_copy(KivoApplication& app, const std::string& path);
// `path` as sent and `items`, the path's versions newest first.
core::Json file_versions(KivoApplication& app, const std::string& path);
// A text version's content, for comparing it with the file before a restore: `path` and `id` as sent,
// `content`. Refused for a version that does not exist, is over 1 MiB or is not UTF-8 text.
core::Json file_version_text(KivoApplication& app, const std::string& path, const std::string& version_id);
// Puts a version back (recording the current content first): `ok` true.
core::Json restore_file_version(KivoApplication& app, const std::string& path, const std::string& version_id,
                                bool approved);

// "报告 - 副本.docx" for index 1, "报告 - 副本 2.docx" for 2, and so on. The extension is the part from the
// last dot, none when the name has no dot or only a leading one.
std::string copy_name(std::string_view name, int index);

// The first non-empty value of the query parameter `name` (`path` by default), form-decoded; "" when there
// is none.
std::string query_path(std::string_view query, std::string_view name = "path");

}  // namespace kivo::app::file_panel
