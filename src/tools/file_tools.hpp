#pragma once
// The workspace file tools: list_files, read_file, search_text, write_file, edit_file.
#include <array>
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

// Folders that listing and search never enter (exact, case-sensitive names).
inline constexpr std::array<std::string_view, 4> SKIPPED_FOLDER_NAMES = {".git", ".venv", "__pycache__",
                                                                         "node_modules"};

inline constexpr size_t LIST_FILES_MAX_ENTRIES = 2000;
inline constexpr size_t READ_FILE_MAX_LINES = 2000;
inline constexpr size_t SEARCH_MAX_FILE_BYTES = 2000000;
inline constexpr size_t SEARCH_MAX_MATCHES = 300;
inline constexpr size_t SEARCH_MATCH_CHARS = 500;

void register_file_tools(ToolRegistry& registry);

}  // namespace kivo::tools
