#pragma once
// The program's environment variables as UTF-8 text. On Windows they are read from the process's UTF-16
// environment block: getenv there gives the ANSI code page's form, which loses what that page cannot
// write (a user folder "C:\Users\张三" on a Western system).
#include <optional>
#include <string>

namespace kivo::platform {

// The value of `name`; nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kivo::platform
