// The home folder from USERPROFILE, and "~" before a path, as Python's expanduser reads it on Windows.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/files.hpp"

namespace kivo::platform::files {

namespace {

fs::path environment_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}

}  // namespace

fs::path home_folder() {
  if (fs::path profile = environment_path(L"USERPROFILE"); !profile.empty()) return profile;
  const fs::path drive = environment_path(L"HOMEDRIVE");
  const fs::path home = environment_path(L"HOMEPATH");
  if (!home.empty()) return drive.native() + home.native();
  return fs::path(L"C:\\");
}

fs::path resolve_user_path(std::string_view text) {
  if (text.empty() || text[0] != '~') return resolve(path_from_utf8(text));
  const size_t separator = text.find_first_of("/\\");
  const std::string_view user = text.substr(1, separator == std::string_view::npos ? text.npos : separator - 1);
  const std::string_view rest = separator == std::string_view::npos ? std::string_view() : text.substr(separator);
  fs::path home = home_folder();
  // "~name": the folder of that name beside the user's own home folder.
  if (!user.empty() && utf8_path(home.filename()) != user) home = home.parent_path() / path_from_utf8(user);
  return resolve(path_from_utf8(utf8_path(home) + std::string(rest)));
}

}  // namespace kivo::platform::files
