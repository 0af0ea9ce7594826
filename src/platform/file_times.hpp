#pragma once
// A file's modification time with the system's full precision. std::filesystem reads and sets it in whole
// seconds on Windows (mingw's library goes through _wstat64 and _wutime64), which loses the sub-second
// part that a copy with its times keeps, and makes files written within the same second look alike.
#include <filesystem>
#include <system_error>

namespace kivo::platform {

namespace fs = std::filesystem;

// The modification time of `path`, in std::filesystem::last_write_time's clock (on Windows that of the
// entry itself: a link is not followed); on failure `error` is set and the minimum time returned.
fs::file_time_type last_write_time(const fs::path& path, std::error_code& error) noexcept;

// Sets it; on failure `error` is set.
void set_last_write_time(const fs::path& path, fs::file_time_type time, std::error_code& error) noexcept;

}  // namespace kivo::platform
