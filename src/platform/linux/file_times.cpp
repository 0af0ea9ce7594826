/*
 * Reads and sets modification times by forwarding to std::filesystem, with file system failures
 * reported through the error code.
 */
#include "platform/file_times.hpp"

namespace kivo::platform {

fs::file_time_type last_write_time(const fs::path& path, std::error_code& error) noexcept {
  return fs::last_write_time(path, error);
}

void set_last_write_time(const fs::path& path, fs::file_time_type time, std::error_code& error) noexcept {
  fs::last_write_time(path, time, error);
}

}  // namespace kivo::platform
