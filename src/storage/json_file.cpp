#include "storage/json_file.hpp"

#include <system_error>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace kivo::storage {

using core::Json;

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = core::files::try_read_all(path);
  if (!bytes) return std::nullopt;
  return core::try_parse_json(*bytes);
}

Json read_json_file(const fs::path& path, const Json& fallback) {
  auto value = read_json_file(path);
  return value ? std::move(*value) : fallback;
}

void write_json_file(const fs::path& path, const Json& value) {
  core::files::atomic_write(path, core::dumps_pretty(value), core::files::Access::Private);
}

namespace {

std::string path_text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

void write_through_temp(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  // The temporary file is itself written durably, then moved over the target in one rename.
  core::files::atomic_write(temp, bytes, core::files::Access::Private);
  std::error_code error;
  // Secrets stay readable by their owner only.
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  fs::rename(temp, target, error);
  if (error) throw core::IoError(error.message() + ": '" + path_text(target) + "'");
}

}  // namespace kivo::storage
