// The system Env on Linux: each call is the one system call (or loop of them) the file rules have
// always made, so going through the Env adds a virtual call and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/sync.hpp"
#include "platform/env.hpp"
#include "platform/thread_name.hpp"

namespace kivo::platform {

namespace files {

// Closes the descriptor held so far before taking over the new one. A negative number means that
// none is held.
void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Unlike reset, this hands back the result of close, so a late write error can be seen. The field
// is cleared even on failure: Linux has released the number by then, and closing it again could
// hit a descriptor another thread has just opened.
int FileDescriptor::close() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace files

namespace {

// O_PATH needs no read permission on the folders passed through, only the right to search them.
constexpr int WALK_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Turns the 0 or -1 of a system call into this class's convention: 0 for success, otherwise the
// errno. It has to wrap the call directly, since a later call may overwrite errno.
int result(int rc) { return rc == 0 ? 0 : errno; }

// On failure out keeps what it held; on success it becomes the owner of fd.
int opened(int fd, FileDescriptor& out) {
  if (fd < 0) return errno;
  out = FileDescriptor(fd);
  return 0;
}

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Folder;
  if (S_ISLNK(mode)) return FileType::Link;
  return FileType::Other;
}

void fill(const struct stat& info, FileStatus& out) {
  out.type = type_of(info.st_mode);
  // The mask drops the type bits and keeps the permission, set-id and sticky bits: st_mode 0100644
  // gives Regular with mode 0644.
  out.mode = info.st_mode & 07777;
  out.size = static_cast<std::uintmax_t>(info.st_size);
}

class PosixEnv final : public Env {
 public:
  int open_walk_start(const fs::path& root, FileDescriptor& out) override {
    // An empty root means the current folder; open would refuse an empty path with ENOENT.
    return opened(::open(root.empty() ? "." : root.c_str(), WALK_FLAGS), out);
  }
  int open_folder_at(const FileDescriptor& folder, const std::string& name, FileDescriptor& out) override {
    // A link in place of the folder gives an error instead of being followed. O_NOFOLLOW covers
    // only the last component, so a walk has to pass one name at a time.
    return opened(::openat(folder.get(), name.c_str(), WALK_FLAGS), out);
  }
  int make_folder_at(const FileDescriptor& folder, const std::string& name, unsigned mode) override {
    return result(::mkdirat(folder.get(), name.c_str(), static_cast<mode_t>(mode)));
  }
  int status_at(const FileDescriptor& folder, const std::string& name, FileStatus& out) override {
    struct stat info;
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill(info, out);
    return 0;
  }
  int check_writable_at(const FileDescriptor& folder, const std::string& name) override {
    // AT_EACCESS tests the effective user, whose rights count when a file is opened; without it
    // the real user would be tested.
    return result(::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS));
  }
  int create_file_at(const FileDescriptor& folder, const std::string& name, unsigned mode,
                     FileDescriptor& out) override {
    // O_EXCL makes this fail with EEXIST if the name is taken, even by a dangling link, so an
    // existing file is never opened or truncated. The umask still narrows the mode.
    return opened(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)),
                  out);
  }
  int rename_at(const FileDescriptor& folder, const std::string& from, const std::string& to) override {
    // Both names are looked up in the same open folder, and an existing target file is replaced in
    // one atomic step.
    return result(::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()));
  }
  int remove_at(const FileDescriptor& folder, const std::string& name) override {
    // With flags 0 this removes files and links but not folders.
    return result(::unlinkat(folder.get(), name.c_str(), 0));
  }
  int sync_folder(const FileDescriptor& folder) override {
    // Folders opened with WALK_FLAGS are O_PATH descriptors, on which fsync fails with EBADF.
    // Opening "." through them gives a descriptor that can be synced, but needs read permission on
    // the folder.
    FileDescriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0) return errno;
    return result(::fsync(readable.get()));
  }

  int write(const FileDescriptor& file, std::string_view bytes) override {
    // The kernel may take only part of the data: if 4 of 10 bytes are accepted, the next round
    // sends the remaining 6 from offset 4. After an error, the bytes already written stay in the
    // file.
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += static_cast<size_t>(n);
    }
    return 0;
  }
  int sync(const FileDescriptor& file) override { return result(::fsync(file.get())); }
  int close(FileDescriptor& file) override { return file.close() == 0 ? 0 : errno; }
  int set_mode(const FileDescriptor& file, unsigned mode) override {
    return result(::fchmod(file.get(), static_cast<mode_t>(mode)));
  }
  int status(const FileDescriptor& file, FileStatus& out) override {
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return errno;
    fill(info, out);
    return 0;
  }
  // Appends to out without clearing it first; after an error the part read so far remains there.
  int read_all(const FileDescriptor& file, std::string& out) override {
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

  // Makes one successful read, which may deliver fewer bytes than size. For a nonzero size, a
  // count of 0 with result 0 means end of file; on an error count is not set.
  int read(const FileDescriptor& file, char* buffer, size_t size, size_t& count) override {
    while (true) {
      const ssize_t n = ::read(file.get(), buffer, size);
      if (n >= 0) {
        count = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  int open_for_reading(const fs::path& path, FileDescriptor& out) override {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    return opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), out);
  }
  int make_blocking(const FileDescriptor& file) override {
    // F_SETFL replaces the whole set of status flags, so the current ones are fetched first and
    // only O_NONBLOCK, set by open_for_reading, is taken out.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0) return errno;
    return ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : errno;
  }
  int create_file(const fs::path& path, unsigned mode, FileDescriptor& out) override {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)),
                  out);
  }
  int link_status(const fs::path& path, FileStatus& out) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return errno;
    fill(info, out);
    return 0;
  }
  int read_link(const fs::path& path, std::string& target) override {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return errno;
    // readlink writes no terminating null, so the length must come from its result.
    target.assign(buffer, static_cast<size_t>(length));
    return 0;
  }
  int make_folder(const fs::path& path, unsigned mode) override {
    return result(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
  }
  int rename(const fs::path& from, const fs::path& to) override { return result(::rename(from.c_str(), to.c_str())); }
  // The C library's remove also deletes empty folders, which remove_at does not.
  int remove(const fs::path& path) override { return result(::remove(path.c_str())); }
  int list_folder(const fs::path& folder, std::vector<FolderEntry>& out) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return errno;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // therefore cleared before each call, as the work on an entry may have changed it.
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FileType type = entry->d_type == DT_REG   ? FileType::Regular
                      : entry->d_type == DT_DIR ? FileType::Folder
                      : entry->d_type == DT_LNK ? FileType::Link
                                                : FileType::Other;
      // Some file systems do not tell the type in the listing.
      struct stat info;
      // If this query fails as well, the entry is still listed, with type Other.
      if (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = type_of(info.st_mode);
      out.push_back({std::string(name), type});
      errno = 0;
    }
    // Saved before closedir can overwrite it. On an error, out keeps the entries found so far.
    const int error = errno;
    ::closedir(dir);
    return error;
  }

  core::SystemTime now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  bool wait_for(const core::Event& event, std::chrono::milliseconds timeout) override {
    return event.wait_for(timeout);
  }

  std::thread start_thread(std::string name, std::function<void()> body) override {
    // Name and body are moved into the thread's own closure, so they outlive this call.
    return std::thread([name = std::move(name), body = std::move(body)] {
      platform::set_thread_name(name);
      body();
    });
  }
};

}  // namespace

Env::~Env() = default;

Env& Env::system() {
  // Never destroyed: detached threads may still use it while the program ends.
  static PosixEnv* const env = new PosixEnv;
  return *env;
}

}  // namespace kivo::platform
