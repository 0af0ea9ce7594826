#pragma once
// The reading and writing rules shared by every file of the account store.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/env.hpp"

namespace kivo::storage {

namespace fs = std::filesystem;

// The parsed content of `path`, or nullopt when it is missing, unreadable or not valid JSON. A file that
// exists but cannot be read or parsed is reported (once, until it reads again) and remembered as broken:
// the next write_json_file to it first moves it aside as `<name>.broken-<UTC stamp>`.
std::optional<core::Json> read_json_file(const fs::path& path, platform::Env& env = platform::Env::system());
// The parsed content of `path`, or `fallback` when it cannot be read.
core::Json read_json_file(const fs::path& path, const core::Json& fallback,
                          platform::Env& env = platform::Env::system());

// Where broken store files are reported: a log line is always written; this adds a listener (the
// diagnostics error ring), called with the path and the reason. Pass {} to remove it.
using BrokenFileListener = std::function<void(const fs::path& path, const std::string& reason)>;
void set_broken_file_listener(BrokenFileListener listener);

// Serialises `value` in the store's form (2-space indent, raw non-ASCII, no trailing newline) and
// replaces `path` atomically, creating missing parent folders. Throws core::IoError.
void write_json_file(const fs::path& path, const core::Json& value, platform::Env& env = platform::Env::system());

// Writes `bytes` to `temp` (same folder, owner-only) and renames it over `target`.
// Throws core::IoError with the operating system's message; `target` keeps its previous content and
// `temp` is gone.
void write_through_temp(const fs::path& target, const fs::path& temp, std::string_view bytes,
                        platform::Env& env = platform::Env::system());

}  // namespace kivo::storage
