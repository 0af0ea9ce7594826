#pragma once
// What an approval question shows of the action beside its detail text: the diff of a write, the head of
// a new file, the sizes of a binary file, a command's folder and danger, the outline of an Office file.
// Each is a JSON object {kind, text, omitted_lines}; built only when someone is asked.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::tools {

inline constexpr size_t NEW_FILE_PREVIEW_LINES = 200;
inline constexpr size_t OUTLINE_PREVIEW_LINES = 200;
inline constexpr size_t PREVIEW_MAX_BYTES = 200 * 1024;
// Larger files are shown by their sizes only: a question must not cost a copy of a huge file.
inline constexpr size_t PREVIEW_MAX_DIFF_BYTES = size_t{16} << 20;

core::Json preview_object(std::string_view kind, std::string text, size_t omitted_lines);

// The change of a file from `before` (its bytes now; `existed` false for a new file) to the text that
// will be written: a unified diff naming `display`, the head of a new file, or for content that is not
// text (or beyond PREVIEW_MAX_DIFF_BYTES) the sizes before and after.
core::Json content_preview(const std::string& display, bool existed, std::string_view before, std::string_view after);
// The same for `target` as it is on disk now; a target that cannot be read counts as new.
core::Json file_write_preview(const std::string& display, const std::filesystem::path& target, std::string_view after);
// The sizes of a change of a file larger than PREVIEW_MAX_DIFF_BYTES on either side (`before` absent
// for a new file).
core::Json too_large_preview(std::optional<size_t> before, size_t after);
// The working folder, and for a high-risk command the family of the pattern it matched.
core::Json command_preview(const std::filesystem::path& folder, std::string_view command);
// Lines of an outline, cut at OUTLINE_PREVIEW_LINES.
core::Json outline_preview(const std::vector<std::string>& lines);

}  // namespace kivo::tools
