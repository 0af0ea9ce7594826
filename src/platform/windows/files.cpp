// The home folder from USERPROFILE, "~" before a path as Python's expanduser reads it on Windows, and
// paths for the narrow file calls of C libraries.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform::files {

namespace {

// The text in the ANSI code page when every character has its own form there (no best-fit stand-ins).
std::optional<std::string> in_ansi_code_page(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  if (GetACP() == CP_UTF8) return narrow(wide);
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, &lossy);
  if (lossy) return std::nullopt;
  return out;
}

fs::path environment_path(const char* name) {
  const std::optional<std::string> value = environment_variable(name);
  return value ? path_from_utf8(*value) : fs::path();
}

}  // namespace

fs::path home_folder() {
  if (fs::path profile = environment_path("USERPROFILE"); !profile.empty()) return profile;
  const fs::path drive = environment_path("HOMEDRIVE");
  const fs::path home = environment_path("HOMEPATH");
  if (!home.empty()) return drive.native() + home.native();
  return fs::path(L"C:\\");
}

// UTF-16 names to and from UTF-8 by the system's conversion, which never fails: a byte sequence that is
// not UTF-8, or a lone surrogate in a name, becomes U+FFFD (the library's own conversion would throw).
std::string utf8_path(const fs::path& path) { return narrow(path.native()); }
fs::path path_from_utf8(std::string_view text) { return fs::path(widen(text)); }
std::string forward_slashes(const fs::path& path) { return narrow(path.generic_wstring()); }

std::optional<std::string> narrow_file_name(const fs::path& path) {
  if (std::optional<std::string> ansi = in_ansi_code_page(path.native())) return ansi;
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring short_form(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), short_form.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  short_form.resize(length);
  return in_ansi_code_page(short_form);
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
