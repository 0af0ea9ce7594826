// The file rules over the Env: the same calls in the same order on every system, so an Env put in
// the system's place sees exactly what the system would.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace kivo::platform::files {

namespace {

// Links met while resolving one path, beyond which it counts as a loop (the system's own limit).
constexpr int MAX_LINKS = 40;

// Where a walk through `path` starts and the names it goes through. The root is "/" or "" (a relative
// path) on Linux; on Windows also a drive ("C:\\", its letter upper-cased, so that paths reached by
// different routes compare equal) or a share ("\\\\server\\share\\", whose first two names belong
// to the root). "." and ".." are kept; empty names (doubled or trailing separators) are dropped.
struct Walk {
  fs::path root;
  std::vector<std::string> names;
};

bool is_separator(char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); }

Walk walk_of(const fs::path& path) {
  Walk walk;
  for (const fs::path& part : path.relative_path()) {
    std::string name = utf8_path(part);
    if (!name.empty()) walk.names.push_back(std::move(name));
  }
  std::string root_name = utf8_path(path.root_name());
  if (root_name.size() == 2 && root_name[1] == ':' && root_name[0] >= 'a' && root_name[0] <= 'z') {
    root_name[0] = static_cast<char>(root_name[0] - 'a' + 'A');
  }
  walk.root = path_from_utf8(root_name);
  const bool share = root_name.size() > 2 && is_separator(root_name[0]) && is_separator(root_name[1]);
  if (share && !walk.names.empty()) {
    walk.root /= path_from_utf8(walk.names.front());
    walk.names.erase(walk.names.begin());
  }
  if (path.has_root_directory() || share) walk.root += fs::path::preferred_separator;
  return walk;
}

// The folder part and the last name of a target; the folder is "." for a bare name.
std::pair<fs::path, std::string> split_target(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return {folder, utf8_path(target.filename())};
}

void require_plain_name(const std::string& name, const fs::path& target) {
  if (name.empty() || name == "." || name == "..") raise_os_error(EISDIR, target);
}

// The entry `name` of the open folder, not following a link; false when nothing is there.
bool entry_status(Env& env, const FileDescriptor& folder, const std::string& name, FileStatus& info,
                  const fs::path& target) {
  const int error = env.status_at(folder, name, info);
  if (error == 0) return true;
  if (error == ENOENT) return false;
  raise_os_error(error, target);
}

// What may be replaced: a regular file, a link (the link itself is replaced, never followed) or nothing.
void check_replaceable(const FileStatus& info, const fs::path& target) {
  if (info.type == FileType::Folder) raise_os_error(EISDIR, target);
  if (info.type != FileType::Regular && info.type != FileType::Link) raise_not_regular_for_writing(target);
}

}  // namespace

void raise_not_regular_for_writing(const fs::path& path) {
  throw core::IoError("目标不是普通文件，不能写入：" + utf8_path(path));
}

void refuse_non_regular_target(const fs::path& path, Env& env) {
  FileStatus info;
  if (env.link_status(path, info) != 0) return;
  check_replaceable(info, path);
}

FileDescriptor open_folder(const fs::path& folder, Access access, bool create, Env& env) {
  const Walk walk = walk_of(folder);
  const unsigned mode = access == Access::Private ? 0700 : 0777;
  FileDescriptor current;
  if (int error = env.open_walk_start(walk.root, current)) raise_os_error(error, folder);
  for (const std::string& name : walk.names) {
    if (name == ".") continue;
    FileDescriptor next;
    int error = env.open_folder_at(current, name, next);
    if (error == ENOENT && create) {
      if (int made = env.make_folder_at(current, name, mode); made != 0 && made != EEXIST) raise_os_error(made, folder);
      error = env.open_folder_at(current, name, next);
    }
    if (error != 0) raise_os_error(error, folder);
    current = std::move(next);
  }
  return current;
}

void create_folders(const fs::path& folder, Access access, Env& env) {
  const unsigned mode = access == Access::Private ? 0700 : 0777;
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return;
  // From the root ("C:\\" on Windows, whose parts "C:" and "\\" are no folders to make) down.
  fs::path built = folder.root_path();
  for (const fs::path& part : folder.relative_path()) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    if (int error = env.make_folder(built, mode); error != 0 && error != EEXIST) raise_os_error(error, built);
  }
  if (!fs::is_directory(folder, ec)) raise_os_error(ENOTDIR, folder);
}

ReplacementFile::ReplacementFile(const fs::path& target, Access access, Env& env) : env_(env), target_(target) {
  auto [folder, name] = split_target(target);
  require_plain_name(name, target);
  folder_ = open_folder(folder, access, true, env_);
  unsigned mode = access == Access::Private ? 0600 : 0666;
  FileStatus existing;
  if (entry_status(env_, folder_, name, existing, target)) {
    check_replaceable(existing, target);
    replaces_existing_ = existing.type == FileType::Regular;
    if (replaces_existing_ && access == Access::Ordinary) {
      // A file the user made read-only stays protected, as it would be from a write in place.
      if (int error = env_.check_writable_at(folder_, name)) raise_os_error(error, target);
      // Keep the permissions of a workspace file being replaced.
      mode = existing.mode;
    }
  }
  temp_name_ = "." + name + "." + core::hex(core::random_bytes(6)) + ".tmp";
  if (int error = env_.create_file_at(folder_, temp_name_, access == Access::Private ? 0600 : mode, file_))
    raise_os_error(error, target);
  // The umask applies to a new workspace file only; a replaced file's own mode, or 0600, is set as it is.
  if (access == Access::Private || replaces_existing_) env_.set_mode(file_, mode);
}

ReplacementFile::~ReplacementFile() {
  if (committed_ || temp_name_.empty() || !folder_.is_open()) return;
  file_.reset();
  env_.remove_at(folder_, temp_name_);
}

void ReplacementFile::commit() {
  const std::string name = utf8_path(target_.filename());
  if (int error = env_.sync(file_)) raise_os_error(error, target_);
  if (int error = env_.close(file_)) raise_os_error(error, target_);
  // Something other than a file may have taken the name while the content was written.
  FileStatus existing;
  if (entry_status(env_, folder_, name, existing, target_)) check_replaceable(existing, target_);
  if (int error = env_.rename_at(folder_, temp_name_, name)) raise_os_error(error, target_);
  committed_ = true;
  // Make the rename itself durable; a failure here leaves a complete file, so it is not reported.
  env_.sync_folder(folder_);
}

FileDescriptor create_new_file(const fs::path& target, Access access, unsigned mode, Env& env) {
  auto [folder, name] = split_target(target);
  require_plain_name(name, target);
  FileDescriptor dir = open_folder(folder, access, true, env);
  const unsigned file_mode = access == Access::Private ? 0600 : mode & 07777;
  FileDescriptor fd;
  if (int error = env.create_file_at(dir, name, file_mode, fd)) raise_os_error(error, target);
  return fd;
}

void atomic_write(const fs::path& target, std::string_view bytes, Access access, Env& env) {
  ReplacementFile file(target, access, env);
  if (int error = env.write(file.descriptor(), bytes)) raise_os_error(error, target);
  file.commit();
}

FileDescriptor open_regular_file(const fs::path& path, Env& env) {
  FileDescriptor fd;
  if (int error = env.open_for_reading(path, fd)) raise_os_error(error, path);
  FileStatus info;
  if (int error = env.status(fd, info)) raise_os_error(error, path);
  if (info.type == FileType::Folder) raise_os_error(EISDIR, path);
  if (info.type != FileType::Regular) throw core::IoError("目标不是普通文件，不能读取：" + utf8_path(path));
  env.make_blocking(fd);
  return fd;
}

std::string read_all(const fs::path& path, Env& env) {
  FileDescriptor fd = open_regular_file(path, env);
  std::string content;
  if (int error = env.read_all(fd, content)) raise_os_error(error, path);
  return content;
}

std::optional<std::string> try_read_all(const fs::path& path, Env& env) {
  try {
    FileDescriptor fd = open_regular_file(path, env);
    std::string content;
    if (env.read_all(fd, content) != 0) return std::nullopt;
    return content;
  } catch (const core::IoError&) {
    return std::nullopt;
  }
}

fs::path resolve(const fs::path& path, Env& env) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  // "D:x" on Windows: relative to the current folder of another drive.
  if (!absolute.is_absolute() && absolute.has_root_name()) absolute = fs::absolute(absolute, ec);
  Walk walk = walk_of(absolute);
  fs::path root = walk.root.empty() ? fs::path("/") : walk.root;
  // The names still to walk, the next one last.
  std::vector<std::string> pending = std::move(walk.names);
  std::reverse(pending.begin(), pending.end());
  std::vector<std::string> names;  // below root
  fs::path resolved = root;
  std::string target;
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      resolved = root;
      for (const std::string& kept : names) resolved /= path_from_utf8(kept);
      continue;
    }
    fs::path next = resolved / path_from_utf8(name);
    FileStatus info;
    if (env.link_status(next, info) == 0 && info.type == FileType::Link && env.read_link(next, target) == 0 &&
        !target.empty()) {
      if (++links > MAX_LINKS) {
        throw core::IoError("路径中的链接过多或形成了循环：" + utf8_path(absolute));
      }
      // A missing target is followed too: writing through the link would create it there.
      const fs::path link = path_from_utf8(target);
      Walk followed = walk_of(link);
      if (link.has_root_directory()) {
        // A target from the root ("\\x" on Windows) stays on the drive of the link.
        root = followed.root.has_root_name() ? followed.root : root.root_name() / followed.root;
        names.clear();
        resolved = root;
      }
      pending.insert(pending.end(), followed.names.rbegin(), followed.names.rend());
      continue;
    }
    names.push_back(std::move(name));
    resolved = std::move(next);
  }
  return resolved;
}

bool is_within(const fs::path& path, const fs::path& root) {
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p.lexically_normal())
      if (!part.empty() && part != ".") out.push_back(part);
    return out;
  };
  auto path_parts = parts(path);
  auto root_parts = parts(root);
  if (root_parts.size() > path_parts.size()) return false;
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (path_parts[i] != root_parts[i]) return false;
  return true;
}

void raise_os_error_about(int error, std::string_view subject) {
  throw core::IoError("[Errno " + std::to_string(error) + "] " + core::os_error_text(error) + ": " +
                      std::string(subject));
}

void raise_os_error(int error, const fs::path& path) {
  raise_os_error_about(error, core::text::python_repr(utf8_path(path)));
}

}  // namespace kivo::platform::files
