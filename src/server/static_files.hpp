#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::server {

struct StaticFile {
  bool found = false;  // false: the path leads outside the web folder
  std::string content_type;
  std::string bytes;
};

// Resolves a request path inside `web_root`; a path naming no file gets index.html, where the token
// placeholder is replaced. Throws core::IoError when the file cannot be read.
StaticFile load_static_file(const std::filesystem::path& web_root, std::string_view request_path,
                            std::string_view token);

// The media type of a file name, with "; charset=utf-8" for text and scripts.
std::string content_type_for(const std::filesystem::path& name);

}  // namespace kivo::server
