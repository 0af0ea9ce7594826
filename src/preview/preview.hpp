#pragma once
// Previews of workspace files for the page: text and web sources as text, Word, Excel and PowerPoint
// files as plain structured text. Office files are only read, never run (no macros).
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::preview {

// The 31 extensions previewed as code, lower case with their dot.
const std::vector<std::string_view>& TEXT_SUFFIXES();

inline constexpr size_t CODE_PREVIEW_CHARS = 500000;
inline constexpr size_t WEB_PREVIEW_CHARS = 1000000;
inline constexpr std::string_view UNSUPPORTED_MESSAGE = "当前文件可用系统默认程序打开，但暂不支持内嵌预览。";

// The name's last extension with its dot, case-folded; "" when there is none (no dot, or the only dot
// is the first character, or the name ends in its dot).
std::string file_suffix(std::string_view name);

// The preview object of an existing regular file: `name`, `suffix`, `size`, `kind` and that kind's
// members. Throws core::IoError when the file cannot be read and core::InvalidInput when an Office file
// is damaged or not of its format.
core::Json preview_file(const std::filesystem::path& path);

}  // namespace kivo::preview
