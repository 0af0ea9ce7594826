#pragma once
// A folder that refuses new entries while this object lives, also for root, whom permission bits do not
// stop: mode 0500 first, and where a probe can still create a file, the immutable attribute
// (FS_IMMUTABLE_FL: ext4, xfs, btrfs; needs CAP_LINUX_IMMUTABLE, which root has outside user
// namespaces). When neither holds, active() is false and reason() says why, for a skipped test.
// On Windows only an ACL that denies adding entries would do, and Wine does not enforce ACLs: the
// folder is never made read-only there.
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kivo::testing {

#ifdef _WIN32
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path&) {}
  bool active() const { return false; }
  const std::string& reason() const { return reason_; }
  void restore() {}

 private:
  std::string reason_ = "a read-only folder needs a denying ACL on Windows, which Wine does not enforce";
};
#else
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0) {
      reason_ = "cannot stat " + folder_.string();
      return;
    }
    mode_ = info.st_mode & 07777;
    ::chmod(folder_.c_str(), 0500);
    if (!writable()) {
      active_ = true;
      return;
    }
    ::chmod(folder_.c_str(), mode_);
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = true;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (immutable_ && !writable()) {
      active_ = true;
      return;
    }
    restore();
    reason_ = "this user writes to 0500 folders and the immutable attribute is unavailable (" +
              std::string(std::strerror(error)) + ")";
  }
  ~ReadOnlyFolder() { restore(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool active() const { return active_; }
  const std::string& reason() const { return reason_; }
  void restore() {
    if (immutable_) {
      int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
      immutable_ = false;
    }
    if (mode_) ::chmod(folder_.c_str(), mode_);
    active_ = false;
  }

 private:
  bool writable() const {
    const std::filesystem::path probe = folder_ / ".write-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }

  std::filesystem::path folder_;
  mode_t mode_ = 0;
  bool immutable_ = false;
  bool active_ = false;
  std::string reason_;
};
#endif

}  // namespace kivo::testing
