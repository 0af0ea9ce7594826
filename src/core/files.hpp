#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core::files {

namespace fs = std::filesystem;

// Writes to a temporary file in the same folder, flushes it, then renames it over the target, so a
// reader sees the old or the new content, never a part. Creates missing parent folders. Throws IoError.
void atomic_write(const fs::path& target, std::string_view bytes);
// Reads the whole file; throws IoError with the operating system's message.
std::string read_all(const fs::path& path);
// nullopt when the file cannot be read.
std::optional<std::string> try_read_all(const fs::path& path);

// Expands a leading "~" to the home folder, makes the path absolute against the current folder and
// resolves "..", "." and symbolic links as far as the path exists (like Python's Path.resolve()).
fs::path resolve_user_path(std::string_view text);
// Resolves an existing or missing path (weakly canonical, links resolved where they exist).
fs::path resolve(const fs::path& path);
// True when `path` is `root` or lies under it (both already resolved).
bool is_within(const fs::path& path, const fs::path& root);
// The path as UTF-8 text with forward slashes.
std::string forward_slashes(const fs::path& path);
fs::path home_folder();

// The path as UTF-8 text, whatever the platform's native form.
std::string utf8_path(const fs::path& path);
// A path from UTF-8 text.
fs::path path_from_utf8(std::string_view text);
// Throws IoError with the operating system's message in the form an OSError shows it:
// "[Errno 2] No such file or directory: '/x'" (the path quoted like Python's repr).
[[noreturn]] void raise_os_error(int error, const fs::path& path);
// The same with a free-form subject after the colon, e.g. "pipe".
[[noreturn]] void raise_os_error_about(int error, std::string_view subject);

// An owned POSIX file descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and reports the result: a delayed write error may only show up here.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace kivo::core::files
