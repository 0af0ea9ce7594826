/*
 * Changes environment variables for a test and restores them when the ScopedEnv object ends. Both
 * kinds of change save the old value through remember() before put() writes the new one, and the
 * destructor hands the saved values back to put(). An empty optional means removal there.
 */
#include "platform/test_env.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

#include "platform/windows/wide_text.hpp"
#else
#include <sys/stat.h>

#include <cstdlib>
#endif

#include "platform/environment.hpp"

namespace kivo::platform::testing {

namespace {

// Windows: the process's own block (what GetEnvironmentVariableW and children see) and the C runtime's
// copy, both from the UTF-8 text as UTF-16.
void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wide_name = widen(name);
  const std::wstring wide_value = value ? widen(*value) : std::wstring();
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
  // The C runtime removes a variable that is given an empty value.
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put(name, value);
}

void ScopedEnv::remember(const std::string& name) {
  // The first saved value wins: after set("A", "1") and set("A", "2"), the value from before both
  // comes back.
  if (saved_.count(name)) return;
  saved_[name] = environment_variable(name.c_str());
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  put(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  put(name, std::nullopt);
}

unsigned mode_of(const std::filesystem::path& path) {
#ifdef _WIN32
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // 0xFFFF lies outside the 07777 mask, so a failed lookup cannot equal a real mode.
  return error ? 0xFFFF : static_cast<unsigned>(status.permissions()) & 07777;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
#endif
}

}  // namespace kivo::platform::testing
