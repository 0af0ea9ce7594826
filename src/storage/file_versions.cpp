#include "storage/file_versions.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "storage/json_file.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo::storage {
namespace {

constexpr std::string_view RECORD_SUFFIX = ".json";
// A source named like a record (".json" in any letter case) would give its copy the record's own name;
// such copies get this suffix too, so that no copy ever ends in ".json" and the listing never reads one.
constexpr std::string_view RECORD_LIKE_COPY_SUFFIX = ".copy";

std::string utf8_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

[[noreturn]] void fail(int error, const fs::path& path) {
  throw core::IoError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " +
                      core::text::python_repr(utf8_of(path)));
}

bool ends_with_record_suffix(std::string_view name) {
  return name.size() >= RECORD_SUFFIX.size() &&
         core::text::ascii_lower(name.substr(name.size() - RECORD_SUFFIX.size())) == RECORD_SUFFIX;
}

std::string copy_name(std::string_view version_id, const fs::path& source) {
  std::string extension = utf8_of(source.filename().extension());
  if (extension == ".") extension.clear();
  std::string name = std::string(version_id) + extension;
  if (ends_with_record_suffix(name)) name += RECORD_LIKE_COPY_SUFFIX;
  return name;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Letters and digits once the hyphens are gone: no dot, slash or backslash can reach a file name.
bool is_well_formed_id(std::string_view version_id) {
  std::string compact = core::text::replace_all(version_id, "-", "");
  if (compact.empty() || !core::text::is_valid_utf8(compact)) return false;
  const std::u32string points = core::text::decode(compact);
  return std::all_of(points.begin(), points.end(), [](char32_t c) { return core::text::is_alnum(c); });
}

enum class Target { New, Replace };

#if defined(__linux__)
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Copies the bytes with the kernel's help: a reflink where the file system shares extents, else an
// in-kernel copy, else sendfile, else plain reads and writes.
void copy_bytes(int in, int out, const fs::path& source, const fs::path& target) {
  if (::ioctl(out, FICLONE, in) == 0) return;
  bool kernel_copy = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      kernel_copy = false;
      break;
    }
    fail(errno, target);
  }
  if (!kernel_copy) {
    // Only reached before any byte moved: copy_file_range fails on its first call or not at all.
    for (;;) {
      const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) break;
      fail(errno, target);
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, source);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(errno, target);
      }
      done += w;
    }
  }
}

// A copy with the source's permission bits and access and modification times; returns its size.
uintmax_t copy_with_times(const fs::path& source, const fs::path& target, Target kind) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail(errno, source);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) fail(errno, source);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (kind == Target::New ? O_EXCL : O_TRUNC);
  Descriptor out(::open(target.c_str(), flags, 0600));
  if (out.get() < 0) fail(errno, target);
  copy_bytes(in.get(), out.get(), source, target);
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) fail(errno, target);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out.get(), times) != 0) fail(errno, target);
  struct stat written {};
  if (::fstat(out.get(), &written) != 0) fail(errno, target);
  if (out.close() != 0) fail(errno, target);
  return static_cast<uintmax_t>(written.st_size);
}
#else
uintmax_t copy_with_times(const fs::path& source, const fs::path& target, Target kind) {
  std::error_code error;
  const auto options = kind == Target::New ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  fs::copy_file(source, target, options, error);
  if (error) fail(error.value(), target);
  fs::permissions(target, fs::status(source).permissions(), error);
  if (!error) fs::last_write_time(target, fs::last_write_time(source), error);
  if (error) fail(error.value(), target);
  return fs::file_size(target);
}
#endif

}  // namespace

std::string version_path_key(std::string_view relative_path) {
  return core::sha256_hex(relative_path).substr(0, 24);
}

std::string new_version_id() {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
  return std::string(text) + "-" + core::new_id().substr(0, 8);
}

FileVersions::FileVersions(fs::path versions_dir, std::recursive_mutex* store_lock)
    : versions_dir_(std::move(versions_dir)), store_lock_(store_lock) {}

fs::path FileVersions::_version_dir(std::string_view relative_path) const {
  return versions_dir_ / version_path_key(relative_path);
}

std::optional<core::Json> FileVersions::create_file_version(const fs::path& source, std::string_view relative_path) {
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return std::nullopt;
  const std::string id = new_version_id();
  const fs::path folder = _version_dir(relative_path);
  fs::create_directories(folder, error);
  if (error) fail(error.value(), folder);
  const std::string file = copy_name(id, source);
  const uintmax_t size = copy_with_times(source, folder / path_from_utf8(file), Target::New);

  core::Json record = core::Json::object();
  record["id"] = id;
  record["path"] = std::string(relative_path);
  record["created_at"] = core::now_iso();
  record["size"] = size;
  record["file"] = file;
  write_json_file(folder / path_from_utf8(id + std::string(RECORD_SUFFIX)), record);
  return record;
}

core::Json FileVersions::list_file_versions(std::string_view relative_path) {
  std::unique_lock<std::recursive_mutex> guard;
  if (store_lock_ != nullptr) guard = std::unique_lock<std::recursive_mutex>(*store_lock_);
  std::vector<core::Json> records;
  std::error_code error;
  fs::directory_iterator it(_version_dir(relative_path), error);
  if (!error) {
    for (const fs::directory_entry& entry : it) {
      if (!ends_with_record_suffix(utf8_of(entry.path().filename()))) continue;
      std::optional<core::Json> record = read_json_file(entry.path());
      if (record && core::json::truthy(*record)) records.push_back(std::move(*record));
    }
  }
  auto created = [](const core::Json& record) { return record.is_object() ? core::json::text(record, "created_at") : ""; };
  auto id_of = [](const core::Json& record) { return record.is_object() ? core::json::text(record, "id") : ""; };
  std::sort(records.begin(), records.end(), [&](const core::Json& a, const core::Json& b) {
    const std::string left = created(a);
    const std::string right = created(b);
    return left != right ? left > right : id_of(a) > id_of(b);
  });
  core::Json list = core::Json::array();
  for (core::Json& record : records) list.push_back(std::move(record));
  return list;
}

bool FileVersions::restore_file_version(std::string_view relative_path, std::string_view version_id,
                                        const fs::path& destination) {
  if (!is_well_formed_id(version_id)) return false;
  const fs::path folder = _version_dir(relative_path);
  const std::optional<core::Json> record = read_json_file(folder / path_from_utf8(std::string(version_id) + ".json"));
  if (!record || !record->is_object()) return false;
  const core::Json* path = core::json::find(*record, "path");
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>() != relative_path) return false;
  const core::Json* file = core::json::find(*record, "file");
  // The record names a file of this folder only.
  if (file == nullptr || !file->is_string() || !is_plain_file_name(file->get_ref<const std::string&>())) return false;
  const fs::path copy = folder / path_from_utf8(file->get_ref<const std::string&>());
  std::error_code error;
  if (!fs::is_regular_file(copy, error)) return false;

  // The content about to be replaced becomes a version of its own, so the restore can be undone.
  create_file_version(destination, relative_path);
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), error);
    if (error) fail(error.value(), destination.parent_path());
  }
  copy_with_times(copy, destination, Target::Replace);
  return true;
}

void record_before_agent_write(FileVersions& versions, const fs::path& workspace, const fs::path& target,
                               const std::string& display_path) {
  const fs::path root = core::files::resolve(fs::absolute(workspace));
  const fs::path resolved = core::files::resolve(fs::absolute(target));
  if (!core::files::is_within(resolved, root)) return;
  std::string relative = core::files::forward_slashes(resolved.lexically_relative(root));
  if (relative.empty() || relative == ".") relative = display_path;
  versions.create_file_version(resolved, relative);
}

BeforeAgentWrite make_before_agent_write(FileVersions& versions, std::function<fs::path()> current_workspace) {
  return [&versions, current_workspace = std::move(current_workspace)](const fs::path& target,
                                                                      const std::string& display_path) {
    record_before_agent_write(versions, current_workspace(), target, display_path);
  };
}

}  // namespace kivo::storage
