/*
 * Reads an environment variable as UTF-8, enlarging the buffer and trying again, up to four times
 * in all, when the value doesn't fit.
 */
#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Clears any older error, since a length of 0 alone can't tell an unset variable from an empty
    // one.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.assign(length, L'\0');  // the size it needs, its terminator included
  }
  return std::nullopt;
}

}  // namespace kivo::platform
