/*
 * Finds the folder that holds the running executable, or the current directory when Windows gives
 * no path.
 */
#include <windows.h>

#include <vector>

#include "platform/desktop_services.hpp"

namespace kivo::platform {

std::filesystem::path program_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      std::error_code ec;
      return std::filesystem::current_path(ec);
    }
    // A cut path returns the whole buffer size, so only a smaller length is complete.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    buffer.resize(buffer.size() * 2);  // the path was cut: try a larger buffer
  }
}

}  // namespace kivo::platform
