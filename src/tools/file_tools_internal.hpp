#pragma once
// Shared pieces of the file tools' translation units.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::tools {

struct ToolRuntime;

bool is_skipped_folder_name(std::string_view name);
// The display path of an entry named `name` inside a folder whose display path is `parent`.
std::string child_display(const std::string& parent, const std::string& name, bool inside_workspace);

// The whole file; core::IoError with the operating system's message when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);
// Writes UTF-8 text in text mode (platform line separators), creating missing parent folders. `path` is
// resolved (ToolRuntime::resolve); it is replaced without following a link put in place since.
void write_text_file(const std::filesystem::path& path, std::string_view content);

struct ListedTree {
  std::vector<std::string> entries;
  bool truncated = false;
};
// The walk of list_files: folders to `depth_limit` levels below `folder`, files one level deeper,
// display paths built on `display`; stops at `max_entries`.
ListedTree list_tree(const std::filesystem::path& folder, const std::string& display, size_t depth_limit,
                     bool inside_workspace, size_t max_entries);

core::Json list_files(const ToolRuntime& runtime, const core::Json& arguments);
core::Json read_file(const ToolRuntime& runtime, const core::Json& arguments);
core::Json search_text(const ToolRuntime& runtime, const core::Json& arguments);
core::Json write_file(const ToolRuntime& runtime, const core::Json& arguments);
core::Json edit_file(const ToolRuntime& runtime, const core::Json& arguments);

}  // namespace kivo::tools
