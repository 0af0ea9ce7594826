/*
 * Keeps a history of earlier contents for files identified by a relative path. Taking a version
 * copies the source into a folder derived from that path and then writes a JSON record beside the
 * copy. Listing reads those records back, and restoring goes through version_copy, which checks
 * the record before anything is overwritten. The agent functions at the end turn a workspace
 * target into such a relative path and feed it to the same copying step. Path text therefore has
 * to be spelled the same way on every call for one history to be found again.
 */
#include "storage/file_versions.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/errors.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"
#include "storage/json_file.hpp"

namespace kivo::storage {
namespace {

// Must stay lower case, since ends_with_record_suffix lowers only the name it is given;
// version_copy spells the same suffix out literally.
constexpr std::string_view RECORD_SUFFIX = ".json";
// A source named like a record (".json" in any letter case) would give its copy the record's own name;
// such copies get this suffix too, so that no copy ever ends in ".json" and the listing never reads one.
constexpr std::string_view RECORD_LIKE_COPY_SUFFIX = ".copy";

// The length test comes first because the subtraction below would wrap around for a name shorter
// than five characters.
bool ends_with_record_suffix(std::string_view name) {
  return name.size() >= RECORD_SUFFIX.size() &&
         core::text::ascii_lower(name.substr(name.size() - RECORD_SUFFIX.size())) == RECORD_SUFFIX;
}

// With id X, "a.TXT" gives "X.TXT", "data.JSON" gives "X.JSON.copy" and "Makefile" gives plain
// "X".
std::string copy_name(std::string_view version_id, const fs::path& source) {
  std::string extension = platform::files::utf8_path(source.filename().extension());
  // A name such as "report." has the extension ".", which would leave the copy with a trailing dot
  // that Windows does not keep.
  if (extension == ".") extension.clear();
  std::string name = std::string(version_id) + extension;
  if (ends_with_record_suffix(name)) name += RECORD_LIKE_COPY_SUFFIX;
  return name;
}

// Both separators are refused on every platform, so a name read from a record stays a single path
// component.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Letters and digits once the hyphens are gone: no dot, slash or backslash can reach a file name.
bool is_well_formed_id(std::string_view version_id) {
  // Generated ids contain a hyphen before their random part, so hyphens are allowed; an id made of
  // nothing else becomes empty and is refused.
  std::string compact = core::text::replace_all(version_id, "-", "");
  if (compact.empty() || !core::text::is_valid_utf8(compact)) return false;
  const std::u32string points = core::text::decode(compact);
  return std::all_of(points.begin(), points.end(), [](char32_t c) { return core::text::is_alnum(c); });
}

}  // namespace

// Shortening the digest means the folder name alone does not prove which path it belongs to, so
// version_copy also compares the full path in the record.
std::string version_path_key(std::string_view relative_path) { return core::sha256_hex(relative_path).substr(0, 24); }

std::string new_version_id() {
  using namespace std::chrono;
  // Cutting to microseconds here is what makes the subsecond count below at most six digits.
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{now - day};
  char text[32];
  // Every field is zero-padded to a fixed width, so comparing ids as text compares their times.
  // The result is 22 characters, which fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
  // The random part separates ids made within the same microsecond; their order among themselves
  // is arbitrary.
  return std::string(text) + "-" + core::new_id().substr(0, 8);
}

// Only references to the lock and the environment are kept, so both must outlive this object. A
// null lock means listing runs without one.
FileVersions::FileVersions(fs::path versions_dir, std::recursive_mutex* store_lock, platform::Env& env)
    : versions_dir_(std::move(versions_dir)), store_lock_(store_lock), env_(env) {}

fs::path FileVersions::version_dir(std::string_view relative_path) const {
  return versions_dir_ / platform::files::path_from_utf8(version_path_key(relative_path));
}

// The copy is made before the record, so a failed copy throws before any record names it. If
// writing the record fails, the copy stays behind but is not listed.
std::optional<core::Json> FileVersions::create_file_version(const fs::path& source, std::string_view relative_path) {
  std::error_code error;
  // The error-code form turns a missing source into nullopt instead of an exception, as when a
  // file is about to be written for the first time.
  if (!fs::is_regular_file(source, error)) return std::nullopt;
  const std::string id = new_version_id();
  const fs::path folder = version_dir(relative_path);
  // Copies and records are the account's own data: the folder is made 0700 and every file in it 0600.
  const std::string file = copy_name(id, source);
  // The recorded size is what the copy call returns, not a separate look at a source that may have
  // changed since.
  const uintmax_t size = platform::copy_file_with_times(source, folder / platform::files::path_from_utf8(file),
                                                        platform::CopyTarget::New, platform::files::Access::Private);

  core::Json record = core::Json::object();
  record["id"] = id;
  record["path"] = std::string(relative_path);
  record["created_at"] = core::now_iso();
  record["size"] = size;
  record["file"] = file;
  write_json_file(folder / platform::files::path_from_utf8(id + std::string(RECORD_SUFFIX)), record, env_);
  return record;
}

core::Json FileVersions::list_file_versions(std::string_view relative_path) {
  // Stays empty, and so releases nothing, when no lock was supplied.
  std::unique_lock<std::recursive_mutex> guard;
  if (store_lock_ != nullptr) guard = std::unique_lock<std::recursive_mutex>(*store_lock_);
  std::vector<core::Json> records;
  std::error_code error;
  // A path without history has no folder; opening it sets the error and the result is an empty
  // array.
  fs::directory_iterator it(version_dir(relative_path), error);
  if (!error) {
    for (const fs::directory_entry& entry : it) {
      if (!ends_with_record_suffix(platform::files::utf8_path(entry.path().filename()))) continue;
      std::optional<core::Json> record = read_json_file(entry.path(), env_);
      if (record && core::json::truthy(*record)) records.push_back(std::move(*record));
    }
  }
  // A parsed record may still be something other than an object; it then yields empty text and
  // sorts to the end.
  auto created = [](const core::Json& record) {
    return record.is_object() ? core::json::text(record, "created_at") : "";
  };
  auto id_of = [](const core::Json& record) { return record.is_object() ? core::json::text(record, "id") : ""; };
  // Equal creation times fall back to the id, which itself begins with the time in microseconds.
  std::sort(records.begin(), records.end(), [&](const core::Json& a, const core::Json& b) {
    const std::string left = created(a);
    const std::string right = created(b);
    return left != right ? left > right : id_of(a) > id_of(b);
  });
  core::Json list = core::Json::array();
  for (core::Json& record : records) list.push_back(std::move(record));
  return list;
}

// The checks run from the id to the record to the copy, and each one must pass before its value is
// used to build the next path.
std::optional<fs::path> FileVersions::version_copy(std::string_view relative_path, std::string_view version_id) {
  if (!is_well_formed_id(version_id)) return std::nullopt;
  const fs::path folder = version_dir(relative_path);
  const std::optional<core::Json> record =
      read_json_file(folder / platform::files::path_from_utf8(std::string(version_id) + ".json"), env_);
  if (!record || !record->is_object()) return std::nullopt;
  // The type test has to precede get_ref, which requires a string.
  const core::Json* path = core::json::find(*record, "path");
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>() != relative_path)
    return std::nullopt;
  const core::Json* file = core::json::find(*record, "file");
  // The record names a file of this folder only.
  if (file == nullptr || !file->is_string() || !is_plain_file_name(file->get_ref<const std::string&>()))
    return std::nullopt;
  fs::path copy = folder / platform::files::path_from_utf8(file->get_ref<const std::string&>());
  std::error_code error;
  // A record can outlast its copy; finding that out here lets a restore refuse before it touches
  // the destination.
  if (!fs::is_regular_file(copy, error)) return std::nullopt;
  return copy;
}

// The order matters: the version is looked up first, so a refusal changes nothing, and a snapshot
// that throws leaves the destination unreplaced. A destination that does not exist yields no
// snapshot, and the restore still goes ahead.
bool FileVersions::restore_file_version(std::string_view relative_path, std::string_view version_id,
                                        const fs::path& destination) {
  const std::optional<fs::path> found = version_copy(relative_path, version_id);
  if (!found) return false;
  const fs::path& copy = *found;

  // The content about to be replaced becomes a version of its own, so the restore can be undone.
  create_file_version(destination, relative_path);
  // Written beside the destination and renamed over it inside its folder: a link swapped in meanwhile is
  // replaced, never followed, and the file keeps its own permission bits.
  platform::copy_file_with_times(copy, destination, platform::CopyTarget::Replace, platform::files::Access::Ordinary);
  return true;
}

std::optional<std::string> agent_write_relative_path(const fs::path& workspace, const fs::path& target,
                                                     const std::string& display_path) {
  // Both paths are made absolute and resolved before they are compared, because lexically_relative
  // below works on the path text alone. For workspace "/w", "/w/src/a.txt" gives "src/a.txt" and
  // "/x/a.txt" gives nullopt.
  const fs::path root = platform::files::resolve(fs::absolute(workspace));
  const fs::path resolved = platform::files::resolve(fs::absolute(target));
  if (!platform::files::is_within(resolved, root)) return std::nullopt;
  std::string relative = platform::files::forward_slashes(resolved.lexically_relative(root));
  // The relative path is "." when the target is the workspace folder itself.
  if (relative.empty() || relative == ".") relative = display_path;
  return relative;
}

std::optional<core::Json> record_version_before_agent_write(FileVersions& versions, const fs::path& workspace,
                                                            const fs::path& target, const std::string& display_path) {
  const std::optional<std::string> relative = agent_write_relative_path(workspace, target, display_path);
  if (!relative) return std::nullopt;
  // Resolved the same way as for the relative path, so the file copied is the one the history is
  // named for.
  return versions.create_file_version(platform::files::resolve(fs::absolute(target)), *relative);
}

// Drops the record to fit the callback's void signature; exceptions still reach the caller.
void record_before_agent_write(FileVersions& versions, const fs::path& workspace, const fs::path& target,
                               const std::string& display_path) {
  record_version_before_agent_write(versions, workspace, target, display_path);
}

// The callable holds `versions` by reference, so that object must outlive it, while the workspace
// function is moved in and owned by it.
BeforeAgentWrite make_before_agent_write(FileVersions& versions, std::function<fs::path()> current_workspace) {
  return [&versions, current_workspace = std::move(current_workspace)](const fs::path& target,
                                                                       const std::string& display_path) {
    record_before_agent_write(versions, current_workspace(), target, display_path);
  };
}

}  // namespace kivo::storage
