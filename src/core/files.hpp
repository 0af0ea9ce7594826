#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core::files {

namespace fs = std::filesystem;

// Writes to a temporary file in the same folder, flushes it, then renames it over the target, so a
// reader sees the old or the new content, never a part. Creates missing parent folders. Throws IoError.
void atomic_write(const fs::path& target, std::string_view bytes);
// Reads the whole file; throws IoError with the operating system's message.
std::string read_all(const fs::path& path);
// nullopt when the file cannot be read.
std::optional<std::string> try_read_all(const fs::path& path);

// Expands a leading "~" to the home folder, makes the path absolute against the current folder and
// resolves "..", "." and symbolic links as far as the path exists (like Python's Path.resolve()).
fs::path resolve_user_path(std::string_view text);
// Resolves an existing or missing path (weakly canonical, links resolved where they exist).
fs::path resolve(const fs::path& path);
// True when `path` is `root` or lies under it (both already resolved).
bool is_within(const fs::path& path, const fs::path& root);
// The path as UTF-8 text with forward slashes.
std::string forward_slashes(const fs::path& path);
fs::path home_folder();

}  // namespace kivo::core::files
