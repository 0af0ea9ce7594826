#pragma once
// Permission bits, for the tests of files kept for their owner alone. Windows keeps none (an ACL
// decides there, and std::filesystem reports only the read-only attribute as bits), so those checks
// apply to Linux only.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

namespace kivo::testing {

#ifdef _WIN32
inline constexpr bool HAS_PERMISSION_BITS = false;
#else
inline constexpr bool HAS_PERMISSION_BITS = true;
#endif

// The permission bits (07777) of `path`, links followed; 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return error ? 0 : static_cast<unsigned>(status.permissions()) & 07777;
}

// The process's umask for as long as this lives (nothing on Windows).
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask) {
#ifndef _WIN32
    saved_ = ::umask(static_cast<mode_t>(mask));
#else
    (void)mask;
#endif
  }
  ~ScopedUmask() {
#ifndef _WIN32
    ::umask(static_cast<mode_t>(saved_));
#endif
  }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned saved_ = 0;
};

}  // namespace kivo::testing
