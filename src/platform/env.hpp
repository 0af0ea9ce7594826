#pragma once
// The program's one way to the operating system for files, time and threads. The file rules
// (platform/files.hpp), the store, the scheduler and the servers go through an Env, so a test can put a
// full disk, a failed rename or a fixed clock in place of the system (tests/support/fault_env.hpp)
// while production uses Env::system().
//
// File calls return 0 or the system's error number (errno) and throw nothing: the caller knows which
// path to name in the "[Errno N] …" text. Calls that take a folder handle work inside that folder and
// never follow a link at `name`. Names and paths are UTF-8 (std::string) or fs::path.
//
// Modes are POSIX permission bits. On Windows a mode without group and other bits (0600, 0700) gives
// the new file or folder an access list with the user's own entry alone (not inherited from the folder
// above), any other mode keeps the inherited one; a file mode without the owner's write bit sets the
// read-only attribute. A link there is a symbolic link or a junction.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/time.hpp"
#include "platform/file_descriptor.hpp"

namespace kivo::core {
class Event;
}

namespace kivo::platform {

namespace fs = std::filesystem;
using files::FileDescriptor;

enum class FileType { Regular, Folder, Link, Other };

struct FileStatus {
  FileType type = FileType::Other;
  unsigned mode = 0;  // permission bits (07777)
  std::uintmax_t size = 0;
};

struct FolderEntry {
  std::string name;
  FileType type = FileType::Other;  // of the entry itself (a link is not followed)
};

class Env {
 public:
  // The operating system itself; lives as long as the program.
  static Env& system();

  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env();

  // ---- Folders walked without following links ----
  // The start of a walk: the folder `root`, a path's root ("/", "C:\\") or "" for the current folder.
  virtual int open_walk_start(const fs::path& root, FileDescriptor& out) = 0;
  // The folder `name` inside `folder`, for walking on (ELOOP or ENOTDIR when `name` is a link).
  virtual int open_folder_at(const FileDescriptor& folder, const std::string& name, FileDescriptor& out) = 0;
  virtual int make_folder_at(const FileDescriptor& folder, const std::string& name, unsigned mode) = 0;
  // The entry itself (a link is not followed); ENOENT when nothing is there.
  virtual int status_at(const FileDescriptor& folder, const std::string& name, FileStatus& out) = 0;
  // 0 when the calling user may write the entry (effective ids).
  virtual int check_writable_at(const FileDescriptor& folder, const std::string& name) = 0;
  // Creates `name` for writing; fails when anything, even a link, has the name. `mode` before the umask.
  virtual int create_file_at(const FileDescriptor& folder, const std::string& name, unsigned mode,
                             FileDescriptor& out) = 0;
  virtual int rename_at(const FileDescriptor& folder, const std::string& from, const std::string& to) = 0;
  virtual int remove_at(const FileDescriptor& folder, const std::string& name) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual int sync_folder(const FileDescriptor& folder) = 0;

  // ---- Open files ----
  // Writes all of `bytes`, going on after short writes.
  virtual int write(const FileDescriptor& file, std::string_view bytes) = 0;
  virtual int sync(const FileDescriptor& file) = 0;
  // Closes `file` now; a delayed write error may only show up here.
  virtual int close(FileDescriptor& file) = 0;
  virtual int set_mode(const FileDescriptor& file, unsigned mode) = 0;
  virtual int status(const FileDescriptor& file, FileStatus& out) = 0;
  // Appends everything up to the end of the file to `out`.
  virtual int read_all(const FileDescriptor& file, std::string& out) = 0;
  // Reads up to `size` bytes into `buffer`; `count` is 0 at the end of the file.
  virtual int read(const FileDescriptor& file, char* buffer, size_t size, size_t& count) = 0;

  // ---- Paths (links followed, except by link_status and read_link) ----
  // Opens for reading without waiting on a FIFO or device; `make_blocking` undoes that for the reads.
  virtual int open_for_reading(const fs::path& path, FileDescriptor& out) = 0;
  virtual int make_blocking(const FileDescriptor& file) = 0;
  // Creates `path` for writing; fails when anything, even a link, has the name. `mode` before the umask.
  virtual int create_file(const fs::path& path, unsigned mode, FileDescriptor& out) = 0;
  virtual int link_status(const fs::path& path, FileStatus& out) = 0;
  virtual int read_link(const fs::path& path, std::string& target) = 0;
  virtual int make_folder(const fs::path& path, unsigned mode) = 0;
  // Replaces `to` by `from` in one step (both on the same file system).
  virtual int rename(const fs::path& from, const fs::path& to) = 0;
  // Removes the file or empty folder; ENOENT when nothing is there.
  virtual int remove(const fs::path& path) = 0;
  // The entries of `folder` ("." and ".." left out), in the system's order.
  virtual int list_folder(const fs::path& folder, std::vector<FolderEntry>& out) = 0;

  // ---- Time ----
  // Wall time (what stamps and due checks compare against).
  virtual core::SystemTime now() = 0;
  // Monotonic time, for limits and intervals.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Waits until `event` is set or `timeout` has passed on this Env's clock; true when it is set.
  virtual bool wait_for(const core::Event& event, std::chrono::milliseconds timeout) = 0;

  // ---- Threads ----
  // A thread named `name` ("kivo-…"; the system keeps the first 15 bytes) running `body`.
  virtual std::thread start_thread(std::string name, std::function<void()> body) = 0;
};

// An Env that passes every call on to another one (the system's by default): a test Env overrides
// only what it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target = Env::system()) : target_(target) {}
  Env& target() const { return target_; }

  int open_walk_start(const fs::path& root, FileDescriptor& out) override { return target_.open_walk_start(root, out); }
  int open_folder_at(const FileDescriptor& folder, const std::string& name, FileDescriptor& out) override {
    return target_.open_folder_at(folder, name, out);
  }
  int make_folder_at(const FileDescriptor& folder, const std::string& name, unsigned mode) override {
    return target_.make_folder_at(folder, name, mode);
  }
  int status_at(const FileDescriptor& folder, const std::string& name, FileStatus& out) override {
    return target_.status_at(folder, name, out);
  }
  int check_writable_at(const FileDescriptor& folder, const std::string& name) override {
    return target_.check_writable_at(folder, name);
  }
  int create_file_at(const FileDescriptor& folder, const std::string& name, unsigned mode,
                     FileDescriptor& out) override {
    return target_.create_file_at(folder, name, mode, out);
  }
  int rename_at(const FileDescriptor& folder, const std::string& from, const std::string& to) override {
    return target_.rename_at(folder, from, to);
  }
  int remove_at(const FileDescriptor& folder, const std::string& name) override {
    return target_.remove_at(folder, name);
  }
  int sync_folder(const FileDescriptor& folder) override { return target_.sync_folder(folder); }
  int write(const FileDescriptor& file, std::string_view bytes) override { return target_.write(file, bytes); }
  int sync(const FileDescriptor& file) override { return target_.sync(file); }
  int close(FileDescriptor& file) override { return target_.close(file); }
  int set_mode(const FileDescriptor& file, unsigned mode) override { return target_.set_mode(file, mode); }
  int status(const FileDescriptor& file, FileStatus& out) override { return target_.status(file, out); }
  int read_all(const FileDescriptor& file, std::string& out) override { return target_.read_all(file, out); }
  int read(const FileDescriptor& file, char* buffer, size_t size, size_t& count) override {
    return target_.read(file, buffer, size, count);
  }
  int open_for_reading(const fs::path& path, FileDescriptor& out) override {
    return target_.open_for_reading(path, out);
  }
  int make_blocking(const FileDescriptor& file) override { return target_.make_blocking(file); }
  int create_file(const fs::path& path, unsigned mode, FileDescriptor& out) override {
    return target_.create_file(path, mode, out);
  }
  int link_status(const fs::path& path, FileStatus& out) override { return target_.link_status(path, out); }
  int read_link(const fs::path& path, std::string& target) override { return target_.read_link(path, target); }
  int make_folder(const fs::path& path, unsigned mode) override { return target_.make_folder(path, mode); }
  int rename(const fs::path& from, const fs::path& to) override { return target_.rename(from, to); }
  int remove(const fs::path& path) override { return target_.remove(path); }
  int list_folder(const fs::path& folder, std::vector<FolderEntry>& out) override {
    return target_.list_folder(folder, out);
  }
  core::SystemTime now() override { return target_.now(); }
  std::chrono::steady_clock::time_point steady_now() override { return target_.steady_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { target_.sleep_for(duration); }
  bool wait_for(const core::Event& event, std::chrono::milliseconds timeout) override {
    return target_.wait_for(event, timeout);
  }
  std::thread start_thread(std::string name, std::function<void()> body) override {
    return target_.start_thread(std::move(name), std::move(body));
  }

 private:
  Env& target_;
};

}  // namespace kivo::platform
