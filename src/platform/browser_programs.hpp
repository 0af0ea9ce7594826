#pragma once
// Where installed Chromium browsers are looked for: the browser tool's isolated browser and the desktop
// window's app-mode page use the same lookup.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::platform {

// A browser program: a path below the folder an environment variable names (PROGRAMFILES, …).
struct BrowserLocation {
  std::string_view environment_variable;
  std::u8string_view relative_path;
};

// The value of an environment variable as a folder; absent when unset or empty.
using EnvironmentFolder = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

// The first location, in order, that names an existing regular file; absent when none does.
std::optional<std::filesystem::path> find_browser_program(std::span<const BrowserLocation> locations,
                                                          const EnvironmentFolder& environment_folder);

}  // namespace kivo::platform
