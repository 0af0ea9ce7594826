// The home folder and "~name" from the user database; paths as the UTF-8 bytes they are.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files.hpp"

namespace kivo::platform::files {

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[16384];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/");
}

// Linux paths are bytes, UTF-8 by convention: no conversion at all.
std::string utf8_path(const fs::path& path) { return path.native(); }
fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }
std::string forward_slashes(const fs::path& path) { return path.generic_string(); }
std::optional<std::string> narrow_file_name(const fs::path& path) { return path.native(); }

fs::path resolve_user_path(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] == '~') {
    size_t slash = s.find('/');
    std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : s.substr(slash);
    if (user.empty()) {
      s = home_folder().string() + rest;
    } else {
      struct passwd entry;
      struct passwd* found = nullptr;
      char buffer[16384];
      // An unknown "~name" stays as written, like Python's expanduser.
      if (getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        s = std::string(found->pw_dir) + rest;
    }
  }
  return resolve(fs::path(s));
}

}  // namespace kivo::platform::files
