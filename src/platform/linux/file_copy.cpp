#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"

namespace kivo::platform {

namespace {

// Copies the bytes with the kernel's help: a reflink where the file system shares extents, else an
// in-kernel copy, else sendfile, else plain reads and writes.
void copy_bytes(int in, int out, const fs::path& source, const fs::path& target) {
  if (::ioctl(out, FICLONE, in) == 0) return;
  bool kernel_copy = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      kernel_copy = false;
      break;
    }
    platform::files::raise_os_error(errno, target);
  }
  if (!kernel_copy) {
    // Only reached before any byte moved: copy_file_range fails on its first call or not at all.
    for (;;) {
      const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) break;
      platform::files::raise_os_error(errno, target);
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::files::raise_os_error(errno, source);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        platform::files::raise_os_error(errno, target);
      }
      done += w;
    }
  }
}

}  // namespace

uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind,
                               platform::files::Access access) {
  platform::files::FileDescriptor in = platform::files::open_regular_file(source);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) platform::files::raise_os_error(errno, source);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  const auto finish = [&](int out) {
    copy_bytes(in.get(), out, source, target);
    if (::futimens(out, times) != 0) platform::files::raise_os_error(errno, target);
    struct stat written {};
    if (::fstat(out, &written) != 0) platform::files::raise_os_error(errno, target);
    return static_cast<uintmax_t>(written.st_size);
  };
  if (kind == CopyTarget::New) {
    platform::files::FileDescriptor out = platform::files::create_new_file(target, access, info.st_mode & 07777);
    // The mode given at creation is narrowed by the umask; a copy has the source's bits.
    if (access == platform::files::Access::Ordinary && ::fchmod(out.get(), info.st_mode & 07777) != 0) {
      platform::files::raise_os_error(errno, target);
    }
    const uintmax_t size = finish(out.get());
    if (out.close() != 0) platform::files::raise_os_error(errno, target);
    return size;
  }
  platform::files::ReplacementFile out(target, access);
  const uintmax_t size = finish(out.descriptor().get());
  out.commit();
  return size;
}

}  // namespace kivo::platform
