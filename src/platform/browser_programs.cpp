/*
 * Tries the locations in order and returns the first whose path is a regular file, skipping those
 * whose environment folder is absent.
 */
#include "platform/browser_programs.hpp"

#include <system_error>

namespace kivo::platform {

std::optional<std::filesystem::path> find_browser_program(std::span<const BrowserLocation> locations,
                                                          const EnvironmentFolder& environment_folder) {
  for (const BrowserLocation& location : locations) {
    const std::optional<std::filesystem::path> folder = environment_folder(std::string(location.environment_variable));
    if (!folder) continue;
    const std::filesystem::path candidate = *folder / std::filesystem::path(location.relative_path);
    // With an error code, a path that cannot be examined counts as no match instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kivo::platform
