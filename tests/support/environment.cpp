#include "support/environment.hpp"

#include <cstdlib>

#ifdef _WIN32
#include "support/windows_spawn.hpp"
#endif

namespace kivo::testing {

#ifdef _WIN32
void set_env(const std::string& name, const std::string& value) {
  const std::wstring wide_name = windows::widen(name);
  _wputenv_s(wide_name.c_str(), windows::widen(value).c_str());
  // The C runtime's copy cannot hold an empty value (that removes it); the process environment, which
  // GetEnvironmentVariableW and the children see, can.
  if (value.empty()) SetEnvironmentVariableW(wide_name.c_str(), L"");
}
void unset_env(const std::string& name) { _wputenv_s(windows::widen(name).c_str(), L""); }
#else
void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

void set_env(const std::string& name, const char* value) { set_env(name, std::string(value)); }

void set_env(const std::string& name, const std::filesystem::path& value) {
  const std::u8string text = value.u8string();
  set_env(name, std::string(text.begin(), text.end()));
}

}  // namespace kivo::testing
