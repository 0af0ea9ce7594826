#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace kivo::platform::files {

namespace {

std::optional<std::string> read_fd(int fd, int& error) {
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

namespace {

// Links met while resolving one path, beyond which it counts as a loop (the system's own limit).
constexpr int MAX_LINKS = 40;

std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The folder part and the last name of a target; the folder is "." for a bare name.
std::pair<fs::path, std::string> split_target(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return {folder, target.filename().string()};
}

void require_plain_name(const std::string& name, const fs::path& target) {
  if (name.empty() || name == "." || name == "..") raise_os_error(EISDIR, target);
}

// The entry `name` of the open folder, not following a link; false when nothing is there.
bool entry_status(int folder, const std::string& name, struct stat& info, const fs::path& target) {
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  raise_os_error(errno, target);
}

// What may be replaced: a regular file, a link (the link itself is replaced, never followed) or nothing.
void check_replaceable(const struct stat& info, const fs::path& target) {
  if (S_ISDIR(info.st_mode)) raise_os_error(EISDIR, target);
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) raise_not_regular_for_writing(target);
}

void write_bytes(int fd, std::string_view bytes, const fs::path& target) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_os_error(errno, target);
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace

void raise_not_regular_for_writing(const fs::path& path) {
  throw core::IoError("目标不是普通文件，不能写入：" + utf8_path(path));
}

void refuse_non_regular_target(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;
  check_replaceable(info, path);
}

FileDescriptor open_folder(const fs::path& folder, Access access, bool create) {
  const std::string text = folder.string();
  const mode_t mode = access == Access::Private ? 0700 : 0777;
  // O_PATH needs no read permission on the folders passed through, only the right to search them.
  constexpr int FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor current(::open(!text.empty() && text[0] == '/' ? "/" : ".", FLAGS));
  if (current.get() < 0) raise_os_error(errno, folder);
  for (const std::string& name : components(text)) {
    if (name == ".") continue;
    int next = ::openat(current.get(), name.c_str(), FLAGS);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name.c_str(), mode) != 0 && errno != EEXIST) raise_os_error(errno, folder);
      next = ::openat(current.get(), name.c_str(), FLAGS);
    }
    if (next < 0) raise_os_error(errno, folder);
    current = FileDescriptor(next);
  }
  return current;
}

void create_folders(const fs::path& folder, Access access) {
  const mode_t mode = access == Access::Private ? 0700 : 0777;
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return;
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) raise_os_error(errno, built);
  }
  if (!fs::is_directory(folder, ec)) raise_os_error(ENOTDIR, folder);
}

ReplacementFile::ReplacementFile(const fs::path& target, Access access) : target_(target) {
  auto [folder, name] = split_target(target);
  require_plain_name(name, target);
  folder_ = open_folder(folder, access, true);
  mode_t mode = access == Access::Private ? 0600 : 0666;
  struct stat existing;
  if (entry_status(folder_.get(), name, existing, target)) {
    check_replaceable(existing, target);
    replaces_existing_ = S_ISREG(existing.st_mode);
    if (replaces_existing_ && access == Access::Ordinary) {
      // A file the user made read-only stays protected, as it would be from a write in place.
      if (::faccessat(folder_.get(), name.c_str(), W_OK, AT_EACCESS) != 0) raise_os_error(errno, target);
      // Keep the permissions of a workspace file being replaced.
      mode = existing.st_mode & 07777;
    }
  }
  temp_name_ = "." + name + "." + core::hex(core::random_bytes(6)) + ".tmp";
  file_ =
      FileDescriptor(::openat(folder_.get(), temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              access == Access::Private ? 0600 : mode));
  if (file_.get() < 0) raise_os_error(errno, target);
  // The umask applies to a new workspace file only; a replaced file's own mode, or 0600, is set as it is.
  if (access == Access::Private || replaces_existing_) ::fchmod(file_.get(), mode);
}

ReplacementFile::~ReplacementFile() {
  if (committed_ || temp_name_.empty() || !folder_.is_open()) return;
  file_.reset();
  ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
}

void ReplacementFile::commit() {
  const std::string name = target_.filename().string();
  if (::fsync(file_.get()) != 0) raise_os_error(errno, target_);
  if (file_.close() != 0) raise_os_error(errno, target_);
  // Something other than a file may have taken the name while the content was written.
  struct stat existing;
  if (entry_status(folder_.get(), name, existing, target_)) check_replaceable(existing, target_);
  if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name.c_str()) != 0) raise_os_error(errno, target_);
  committed_ = true;
  // Make the rename itself durable; a failure here leaves a complete file, so it is not reported.
  FileDescriptor readable(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() >= 0) ::fsync(readable.get());
}

FileDescriptor create_new_file(const fs::path& target, Access access, unsigned mode) {
  auto [folder, name] = split_target(target);
  require_plain_name(name, target);
  FileDescriptor dir = open_folder(folder, access, true);
  const mode_t file_mode = access == Access::Private ? 0600 : static_cast<mode_t>(mode & 07777);
  FileDescriptor fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
  if (fd.get() < 0) raise_os_error(errno, target);
  return fd;
}

void atomic_write(const fs::path& target, std::string_view bytes, Access access) {
  ReplacementFile file(target, access);
  write_bytes(file.fd(), bytes, target);
  file.commit();
}

FileDescriptor open_regular_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) raise_os_error(errno, path);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) raise_os_error(errno, path);
  if (S_ISDIR(info.st_mode)) raise_os_error(EISDIR, path);
  if (!S_ISREG(info.st_mode)) throw core::IoError("目标不是普通文件，不能读取：" + utf8_path(path));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string read_all(const fs::path& path) {
  FileDescriptor fd = open_regular_file(path);
  int error = 0;
  auto content = read_fd(fd.get(), error);
  if (!content) raise_os_error(error, path);
  return *content;
}

std::optional<std::string> try_read_all(const fs::path& path) {
  try {
    FileDescriptor fd = open_regular_file(path);
    int error = 0;
    return read_fd(fd.get(), error);
  } catch (const core::IoError&) {
    return std::nullopt;
  }
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[16384];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/");
}

fs::path resolve(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  // The names still to walk, the next one last.
  std::vector<std::string> pending = components(absolute.string());
  std::reverse(pending.begin(), pending.end());
  std::string resolved;  // "" is the root
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      resolved.erase(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
      continue;
    }
    std::string next = resolved + "/" + name;
    struct stat info;
    if (::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      char buffer[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), buffer, sizeof buffer);
      if (length > 0) {
        if (++links > MAX_LINKS) {
          throw core::IoError("路径中的链接过多或形成了循环：" + utf8_path(absolute));
        }
        const std::string target(buffer, static_cast<size_t>(length));
        // A missing target is followed too: writing through the link would create it there.
        if (target[0] == '/') resolved.clear();
        std::vector<std::string> parts = components(target);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
        continue;
      }
    }
    resolved = std::move(next);
  }
  return fs::path(resolved.empty() ? "/" : resolved);
}

fs::path resolve_user_path(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] == '~') {
    size_t slash = s.find('/');
    std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : s.substr(slash);
    if (user.empty()) {
      s = home_folder().string() + rest;
    } else {
      struct passwd entry;
      struct passwd* found = nullptr;
      char buffer[16384];
      // An unknown "~name" stays as written, like Python's expanduser.
      if (getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        s = std::string(found->pw_dir) + rest;
    }
  }
  return resolve(fs::path(s));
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

std::string forward_slashes(const fs::path& path) { return path.generic_string(); }

// A template, so that only the branch of this platform's path type is compiled.
template <typename Path>
std::string utf8_of_path(const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return path.native();  // already UTF-8 bytes, without a conversion
  } else {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  }
}

std::string utf8_path(const fs::path& path) { return utf8_of_path(path); }

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

void raise_os_error_about(int error, std::string_view subject) {
  throw core::IoError("[Errno " + std::to_string(error) + "] " + core::os_error_text(error) + ": " +
                      std::string(subject));
}

void raise_os_error(int error, const fs::path& path) {
  raise_os_error_about(error, core::text::python_repr(utf8_path(path)));
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace kivo::platform::files
