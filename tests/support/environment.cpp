#include "support/environment.hpp"

#include <cstdlib>

#ifdef _WIN32
#include "support/windows_spawn.hpp"
#endif

namespace kivo::testing {

#ifdef _WIN32
void set_env(const std::string& name, const std::string& value) {
  // An empty value would remove the variable on Windows; a variable cannot be set to "" there.
  _wputenv_s(windows::widen(name).c_str(), windows::widen(value).c_str());
}
void unset_env(const std::string& name) { _wputenv_s(windows::widen(name).c_str(), L""); }
#else
void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace kivo::testing
