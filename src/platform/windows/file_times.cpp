// The times through the handle, in the file system's own unit of 100 ns since 1601.
#include <windows.h>

#include <chrono>

#include "platform/file_times.hpp"

namespace kivo::platform {

namespace {

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr long long UNIX_EPOCH_TICKS = 116444736000000000LL;
using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;

// Joins the two halves into one tick count and moves its origin from 1601 to 1970, where sys_time
// starts; from_sys then converts to the file clock, whose own epoch differs between libraries.
fs::file_time_type from_file_time(const FILETIME& time) {
  const long long ticks =
      static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const std::chrono::sys_time<Ticks> since_1970{Ticks(ticks - UNIX_EPOCH_TICKS)};
  return fs::file_time_type::clock::from_sys(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(since_1970));
}

FILETIME to_file_time(fs::file_time_type time) {
  const auto since_1970 = fs::file_time_type::clock::to_sys(time);
  // floor rounds to the earlier tick before 1970 as well: -150 ns becomes -2 ticks, not -1. The
  // epoch itself gives exactly UNIX_EPOCH_TICKS.
  const long long ticks = std::chrono::floor<Ticks>(since_1970.time_since_epoch()).count() + UNIX_EPOCH_TICKS;
  FILETIME out{};
  out.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) & 0xffffffffu);
  out.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return out;
}

std::error_code system_error(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

}  // namespace

// On failure the result is file_time_type::min() and only `error` tells why; on success `error` is
// cleared.
fs::file_time_type last_write_time(const fs::path& path, std::error_code& error) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = system_error(GetLastError());
    return fs::file_time_type::min();
  }
  error.clear();
  return from_file_time(data.ftLastWriteTime);
}

void set_last_write_time(const fs::path& path, fs::file_time_type time, std::error_code& error) noexcept {
  // Backup semantics let a folder be opened too, and asking only for attribute access with full
  // sharing tolerates others having the file open.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = system_error(GetLastError());
    return;
  }
  const FILETIME written = to_file_time(time);
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != FALSE;
  // Taken before CloseHandle, which could overwrite the thread's last error.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (ok) {
    error.clear();
  } else {
    error = system_error(code);
  }
}

}  // namespace kivo::platform
