#include "storage/json_file.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"

namespace kivo::storage {

using core::Json;

namespace {

std::string path_text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Files found broken in this process, and who else hears of them.
std::mutex broken_mutex;
std::set<fs::path> broken_files;
BrokenFileListener broken_listener;

void note_broken(const fs::path& path, const std::string& reason) {
  BrokenFileListener listener;
  {
    std::lock_guard hold(broken_mutex);
    if (!broken_files.insert(path).second) return;
    listener = broken_listener;
  }
  core::log_line("[Kivo] 无法读取存储文件 " + path_text(path) + "：" + reason);
  if (listener) listener(path, "无法读取存储文件 " + path_text(path) + "：" + reason);
}

void note_readable(const fs::path& path) {
  std::lock_guard hold(broken_mutex);
  if (!broken_files.empty()) broken_files.erase(path);
}

// A broken file is never replaced unseen: it is kept beside under a name no reader takes for a record.
void keep_broken_copy(const fs::path& path, platform::Env& env) {
  {
    std::lock_guard hold(broken_mutex);
    if (broken_files.empty() || !broken_files.contains(path)) return;
  }
  std::string stamp = core::now_iso();
  stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':' || c == '.'; }),
              stamp.end());
  fs::path copy = path;
  copy += platform::files::path_from_utf8(".broken-" + stamp);
  for (int n = 2; fs::exists(copy); ++n) {
    copy = path;
    copy += ".broken-" + stamp + "-" + std::to_string(n);
  }
  if (int error = env.rename(path, copy); error != 0 && error != ENOENT) platform::files::raise_os_error(error, path);
  core::log_line("[Kivo] 已保留无法读取的存储文件：" + path_text(copy));
  std::lock_guard hold(broken_mutex);
  broken_files.erase(path);
}

}  // namespace

void set_broken_file_listener(BrokenFileListener listener) {
  std::lock_guard hold(broken_mutex);
  broken_listener = std::move(listener);
}

std::optional<Json> read_json_file(const fs::path& path, platform::Env& env) {
  platform::FileStatus entry;
  if (env.link_status(path, entry) != 0) return std::nullopt;
  std::error_code missing;
  std::string bytes;
  try {
    bytes = platform::files::read_all(path, env);
  } catch (const core::IoError& error) {
    if (fs::is_directory(path, missing)) return std::nullopt;
    note_broken(path, error.what());
    return std::nullopt;
  }
  auto value = core::try_parse_json(bytes);
  if (!value) {
    note_broken(path, bytes.empty() ? "文件是空的" : "内容不是完整的 JSON");
    return std::nullopt;
  }
  note_readable(path);
  return value;
}

Json read_json_file(const fs::path& path, const Json& fallback, platform::Env& env) {
  auto value = read_json_file(path, env);
  return value ? std::move(*value) : fallback;
}

void write_json_file(const fs::path& path, const Json& value, platform::Env& env) {
  keep_broken_copy(path, env);
  platform::files::atomic_write(path, core::dumps_pretty(value), platform::files::Access::Private, env);
}

void write_through_temp(const fs::path& target, const fs::path& temp, std::string_view bytes, platform::Env& env) {
  keep_broken_copy(target, env);
  // The temporary file is itself written durably, then moved over the target in one rename.
  platform::files::atomic_write(temp, bytes, platform::files::Access::Private, env);
  std::error_code error;
  // Secrets stay readable by their owner only.
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (int failed = env.rename(temp, target)) {
    // The secrets it holds must not stay behind under a name nothing reads or cleans up.
    env.remove(temp);
    platform::files::raise_os_error(failed, target);
  }
}

}  // namespace kivo::storage
