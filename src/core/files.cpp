/*
 * File reading, replacing and path handling over POSIX calls. atomic_write and read_all report
 * failures as core::IoError through raise_os_error, while try_read_all turns them into nullopt.
 * For paths, resolve_user_path expands a leading '~' and hands over to resolve, which follows
 * links and makes the path absolute. is_within compares names without looking at the disk, so it
 * speaks for the real folders only when both paths are already resolved.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace kivo::core::files {

namespace {


// Reads until read() returns 0, as a short read is not the end of the file. `error` is set only
// when the result is nullopt.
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

// Writes a temporary file beside the target and renames it over the target, so a reader finds the
// old content or the new, never a part. It sits in the same folder because rename cannot cross
// file systems.
void atomic_write(const fs::path& target, std::string_view bytes) {
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) raise_os_error(ec.value(), folder);
  }
  fs::path temp = target;
  temp += "." + hex(random_bytes(6)) + ".tmp";

  // Keep the permissions of a file being replaced (a 0600 secrets file stays 0600).
  mode_t mode = 0666;
  struct stat existing;
  // The mask drops the file type bits. A new file keeps 0666, which the umask narrows at open.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  // O_EXCL makes a name that already exists an error, so another writer's temporary file is never
  // reused.
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) raise_os_error(errno, temp);
  // Takes errno as an argument because close and unlink may overwrite it, and hands it back for
  // the exception.
  const auto abandon = [&](int error) {
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    return error;
  };
  // open() applied the umask, so a replaced 0664 file would come out as 0644 under umask 022; this
  // restores its bits.
  if (mode != 0666) ::fchmod(fd.get(), mode);
  size_t written = 0;
  // write() may take only part of the data, so each round continues at `written`.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_os_error(abandon(errno), target);
    }
    written += static_cast<size_t>(n);
  }
  // Synced before the rename: otherwise a crash could leave the target's name on incomplete data.
  if (::fsync(fd.get()) != 0) raise_os_error(abandon(errno), target);
  // Some file systems report a failed write only on close. The descriptor is forgotten even then,
  // so abandon does not close it twice.
  if (fd.close() != 0) raise_os_error(abandon(errno), target);
  if (::rename(temp.c_str(), target.c_str()) != 0) raise_os_error(abandon(errno), target);
  // Make the rename itself durable; a failure here leaves a complete file, so it is not reported.
  FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::string read_all(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) raise_os_error(errno, path);
  int error = 0;
  auto content = read_fd(fd.get(), error);
  if (!content) raise_os_error(error, path);
  return *content;
}

std::optional<std::string> try_read_all(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  int error = 0;
  return read_fd(fd.get(), error);
}

fs::path home_folder() {
  // An empty HOME counts as unset, and the user database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[16384];
  // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into
  // `buffer` and is copied before returning.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/");
}

fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  // Links are followed in the part that exists and the rest is only tidied, so a file yet to be
  // created can be resolved too.
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name the same folder; drop the trailing separator except for the root.
  std::string s = resolved.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

fs::path resolve_user_path(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] == '~') {
    size_t slash = s.find('/');
    // For "~dev/x" the slash is at 4, which gives the user "dev" and the rest "/x"; a plain "~"
    // gives an empty user.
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

// Compares whole parts, so "/a/bc" is not within "/a/b" although the text begins alike. A path is
// within itself, and a trailing slash makes no difference.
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
  // Built from char8_t, so the bytes are taken as UTF-8 whatever the platform's narrow encoding.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Error 2 about a.txt reads "[Errno 2] No such file or directory: a.txt"; the subject goes in as
// given, and raise_os_error quotes its path first.
void raise_os_error_about(int error, std::string_view subject) {
  throw IoError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " + std::string(subject));
}

void raise_os_error(int error, const fs::path& path) { raise_os_error_about(error, text::python_repr(utf8_path(path))); }

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Returns the result of close, which reset ignores, so that a caller can report it.
int FileDescriptor::close() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace kivo::core::files
