// The file panel's own operations: confinement, folder listing, previews, copies and versions.
#include "app/file_panel.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "preview/preview.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/text_lines.hpp"

namespace kivo::app::file_panel {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::string_view NO_SUCH_FILE = "文件不存在";
// A version compared before a restore is read whole; larger ones are not compared.
constexpr std::uintmax_t VERSION_TEXT_BYTES = 1024 * 1024;

// Applies to the folder listing, to files and folders alike. The comparison is exact, so a name
// differing only in case is still shown.
bool is_excluded_name(std::string_view name) {
  return name == ".git" || name == ".venv" || name == "__pycache__" || name == "node_modules";
}

// The comparison is purely textual, so both paths must already be resolved the same way. With
// workspace `/w`, `/w/a/b.txt` becomes `a/b.txt` and `/w` itself becomes the empty text.
std::string relative_text(const fs::path& target, const fs::path& workspace) {
  if (target == workspace) return "";
  std::string relative = platform::files::forward_slashes(target.lexically_relative(workspace));
  return relative == "." ? "" : relative;
}

// Confinement runs before the existence check, so a path outside the workspace gets that refusal
// and not a missing-file one. A folder, or a file whose status cannot be read, counts as not
// existing.
WorkspaceTarget existing_file(const FilePanel& panel, const std::string& path) {
  WorkspaceTarget place = panel.workspace_target(path);
  std::error_code error;
  if (!fs::is_regular_file(place.target, error)) throw core::InvalidInput(std::string(NO_SUCH_FILE));
  return place;
}

// The result is given a pointer to the store's lock, so the store must outlive it. Callers
// therefore keep the shared pointer in a local variable declared before the versions object.
storage::FileVersions versions_of(storage::LocalStore& store) {
  return storage::FileVersions(store.versions_dir(), &store.lock());
}

// Both flags can be false, for an entry that is neither a file nor a folder or whose status could
// not be read.
struct Child {
  fs::path path;
  std::string name;
  std::string folded;
  bool regular_file = false;
  bool folder = false;
};

}  // namespace

// The workspace is read from the settings on each call, so a changed setting applies at once. Both
// sides are resolved before they are compared, which is what makes `..` and links harmless to the
// test: with workspace `/w`, `a/../../x` resolves to `/x` and is refused.
WorkspaceTarget FilePanel::workspace_target(const std::string& path) const {
  // The system ends a name at a NUL byte, so the path checked and the file touched would differ.
  if (path.find('\0') != std::string::npos) throw core::InvalidInput("路径中不能包含空字符");
  WorkspaceTarget place;
  place.workspace = platform::files::resolve_user_path(settings_()->workspace);
  place.target = platform::files::resolve(place.workspace / platform::files::path_from_utf8(path));
  if (!platform::files::is_within(place.target, place.workspace))
    throw core::InvalidInput(std::string(OUTSIDE_WORKSPACE));
  return place;
}

Json FilePanel::list_files(const std::string& path) const {
  const WorkspaceTarget place = workspace_target(path);
  std::error_code error;
  if (!fs::is_directory(place.target, error)) throw core::InvalidInput("文件夹不存在");

  std::vector<Child> children;
  fs::directory_iterator it(place.target, error);
  if (error) platform::files::raise_os_error(error.value(), place.target);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) platform::files::raise_os_error(error.value(), place.target);
    Child child;
    child.path = it->path();
    child.name = platform::files::utf8_path(child.path.filename());
    if (is_excluded_name(child.name)) continue;
    // A link whose target lies outside the workspace, or cannot be found, is not shown.
    std::error_code resolve_error;
    const fs::path resolved = fs::canonical(child.path, resolve_error);
    if (resolve_error || !platform::files::is_within(resolved, place.workspace)) continue;
    std::error_code status_error;
    // These checks follow links, so a link to a folder inside the workspace is listed as a folder.
    child.regular_file = fs::is_regular_file(child.path, status_error);
    child.folder = fs::is_directory(child.path, status_error);
    child.folded = core::text::casefold(child.name);
    children.push_back(std::move(child));
  }
  // Whatever is not a regular file comes first, then the case-folded name decides. The raw name
  // breaks ties, so `A` and `a` keep a fixed order. A folder `src` with files `B.txt` and `a.txt`
  // gives `src`, `a.txt`, `B.txt`.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    if (a.regular_file != b.regular_file) return !a.regular_file;
    if (a.folded != b.folded) return a.folded < b.folded;
    return a.name < b.name;
  });
  // Cutting after the sort keeps the front of the order: of 30 folders and 600 files, all 30
  // folders and the first 470 files remain.
  if (children.size() > LIST_LIMIT) children.resize(LIST_LIMIT);

  Json entries = Json::array();
  for (const Child& child : children) {
    Json entry = Json::object();
    entry["name"] = child.name;
    // Built from the entry's own name and not its resolved path, so a link appears under the name
    // it has in this folder.
    entry["path"] = relative_text(place.target / child.path.filename(), place.workspace);
    entry["type"] = child.folder ? "directory" : "file";
    std::error_code size_error;
    const uintmax_t size = child.regular_file ? fs::file_size(child.path, size_error) : 0;
    // An empty file reports 0, while null means the entry has no size or it could not be read.
    entry["size"] = child.regular_file && !size_error ? Json(size) : Json(nullptr);
    entries.push_back(std::move(entry));
  }
  return Json{{"path", relative_text(place.target, place.workspace)}, {"entries", std::move(entries)}};
}

// The preview's members are merged into the same object as `path`, so a preview member with that
// name would replace the text sent.
Json FilePanel::preview_project_file(const std::string& path) const {
  const fs::path target = existing_file(*this, path).target;
  const Json preview = preview::preview_file(target);
  Json answer = Json{{"path", path}};
  for (auto it = preview.begin(); it != preview.end(); ++it) answer[it.key()] = it.value();
  return answer;
}

Json FilePanel::open_project_file(const std::string& path) const {
  platform::open_with_default_program(existing_file(*this, path).target);
  return Json{{"ok", true}};
}

// Only the last dot counts: `a.tar.gz` with index 2 gives `a.tar - 副本 2.gz`, and `.env` with index
// 1 gives `.env - 副本`.
std::string copy_name(std::string_view name, int index) {
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  std::string copy = std::string(stem) + " - 副本";
  if (index > 1) copy += " " + std::to_string(index);
  return copy + std::string(extension);
}

// The source is already resolved, so copying through a link puts the copy beside the link's
// target, named after that target. The loop has no upper bound and ends at the first free name:
// with the first two copies present, index 3 is used.
Json FilePanel::save_project_copy(const std::string& path) const {
  const WorkspaceTarget place = existing_file(*this, path);
  const fs::path& source = place.target;
  const std::string name = platform::files::utf8_path(source.filename());
  for (int index = 1;; ++index) {
    const std::string candidate = copy_name(name, index);
    const fs::path target = source.parent_path() / platform::files::path_from_utf8(candidate);
    std::error_code error;
    // A dangling link holds its name as well.
    if (fs::exists(fs::symlink_status(target, error))) continue;
    platform::copy_file_with_times(source, target, platform::CopyTarget::New, platform::files::Access::Ordinary);
    return Json{{"path", relative_text(target, place.workspace)}, {"name", candidate}};
  }
}

// The target is computed only for its refusals. The file need not exist, so the history of a
// deleted file can still be listed. Versions are looked up by the path text as sent, the same key
// write_file records under.
Json FilePanel::file_versions(const std::string& path) const {
  workspace_target(path);
  const std::shared_ptr<storage::LocalStore> store = store_();
  storage::FileVersions versions = versions_of(*store);
  return Json{{"path", path}, {"items", versions.list_file_versions(path)}};
}

// Approval is tested before anything is looked up. Unlike the listing, this needs the file to be
// present; the path text selects the version and the resolved target says where it goes.
Json FilePanel::restore_file_version(const std::string& path, const std::string& version_id, bool approved) const {
  if (!approved) throw core::InvalidInput("恢复历史版本前必须确认");
  const fs::path target = existing_file(*this, path).target;
  const std::shared_ptr<storage::LocalStore> store = store_();
  storage::FileVersions versions = versions_of(*store);
  if (!versions.restore_file_version(path, version_id, target)) throw core::InvalidInput("历史版本不存在");
  return Json{{"ok", true}};
}

Json FilePanel::file_version_text(const std::string& path, const std::string& version_id) const {
  workspace_target(path);
  const std::shared_ptr<storage::LocalStore> store = store_();
  storage::FileVersions versions = versions_of(*store);
  const std::optional<fs::path> copy = versions.version_copy(path, version_id);
  if (!copy) throw core::InvalidInput("历史版本不存在");
  std::error_code error;
  const auto size = fs::file_size(*copy, error);
  // The size is checked before the read so that a large version is never loaded. Exactly 1,048,576
  // bytes still passes, and a size that cannot be read gets the same refusal.
  if (error || size > VERSION_TEXT_BYTES) throw core::InvalidInput("历史版本太大，无法比较差异");
  std::string content = platform::files::read_all(*copy);
  if (!core::text::is_valid_utf8(content)) throw core::InvalidInput("该历史版本不是文本，无法比较差异");
  // Compared on the page with the file's text as the panel reads it, with LF line ends.
  return Json{{"path", path}, {"id", version_id}, {"content", tools::normalize_newlines(content)}};
}

// The query is split before anything is decoded, so an encoded `&` or `=` stays part of its value.
// For `path=&x=1&path=a%26b` the empty first value is skipped and the answer is `a&b`. Only the
// first `=` separates, so `path=a=b` yields `a=b`.
std::string query_path(std::string_view query, std::string_view name) {
  for (const std::string& piece : core::text::split(query, '&')) {
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    if (core::form_decode(std::string_view(piece).substr(0, equals)) != name) continue;
    std::string value = core::form_decode(std::string_view(piece).substr(equals + 1));
    // Like the usual query parsing, a parameter given with an empty value counts as absent.
    if (!value.empty()) return value;
  }
  return "";
}

}  // namespace kivo::app::file_panel
