#pragma once
// Setting the tests' own environment, seen by getenv and by the children they start: setenv on Linux;
// on Windows _wputenv_s, which keeps the C runtime's copies and the process environment in step and
// takes the UTF-8 value as UTF-16 (the narrow form would read it in the ANSI code page).
#include <filesystem>
#include <string>

namespace kivo::testing {

// The variable the home folder is read from: USERPROFILE on Windows, HOME elsewhere.
#ifdef _WIN32
inline constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
inline constexpr const char* HOME_VARIABLE = "HOME";
#endif

void set_env(const std::string& name, const std::string& value);
void set_env(const std::string& name, const char* value);
// A path's value as UTF-8 (on Windows path::string() would give the ANSI code page).
void set_env(const std::string& name, const std::filesystem::path& value);
// On Windows an empty value is set in the process environment only: getenv reads it as unset there,
// GetEnvironmentVariableW as empty.
void unset_env(const std::string& name);

}  // namespace kivo::testing
