// Choosing and caching the master key; the 0600 key file back end.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "platform/files.hpp"
#include "platform/linux/secret_protection_keys.hpp"

namespace kivo::platform::detail {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Creates the missing folders of `folder` with mode 0700; existing ones are left as they are.
bool make_private_folders(const fs::path& folder) {
  fs::path current;
  for (const fs::path& part : folder) {
    current /= part;
    if (current.empty() || current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string read_key_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string key;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(MASTER_KEY_BYTES)) {
    key.resize(MASTER_KEY_BYTES);
    size_t got = 0;
    while (got < key.size()) {
      const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != key.size()) key.clear();
  }
  ::close(fd);
  return key;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes a fresh key to a private temporary file and links it into place: the key file appears whole
// or not at all, and a key another process created first is never replaced.
bool create_key_file(const fs::path& path) {
  std::string key(MASTER_KEY_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) return false;
  const fs::path temp = path.parent_path() / (path.filename().string() + ".new-" + core::hex(core::random_bytes(8)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, key) && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = false;
  if (written) linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(temp.c_str());
  if (linked) {
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return linked;
}

}  // namespace

fs::path master_key_file_path() {
  const std::string overridden = env("KIVO_SECRET_KEY_FILE");
  if (!overridden.empty()) return fs::absolute(overridden);
  fs::path config = env("XDG_CONFIG_HOME");
  if (config.empty() || !config.is_absolute()) config = platform::files::home_folder() / ".config";
  return config / "kivo" / "master.key";
}

std::string load_or_create_key_file(const fs::path& path) {
  std::string key = read_key_file(path);
  if (!key.empty()) return key;
  // A file that exists but is not a key is kept: replacing it would lose every value under it. It is
  // read once more all the same, since another program may have linked its fresh key in meanwhile.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (!make_private_folders(path.parent_path())) return {};
    create_key_file(path);
  }
  return read_key_file(path);
}

std::string master_key(const std::string& failure_message) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;

  const std::string backend = env("KIVO_SECRET_BACKEND");
  const bool file_forced = !env("KIVO_SECRET_KEY_FILE").empty() || backend == "file";
  const bool service_forced = !file_forced && backend == "secret-service";
  const fs::path file = master_key_file_path();
  const std::string source = (file_forced ? "file|" : service_forced ? "service|" : "auto|") + file.string();

  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = cache.find(source); it != cache.end()) return it->second;

  std::string key;
  if (file_forced) {
    key = load_or_create_key_file(file);
  } else if (service_forced) {
    key = secret_service_key(true);
  } else {
    const bool bus = session_bus_present();
    if (bus) key = secret_service_key(false);
    // A key file made while no Secret Service ran keeps serving, so its values stay readable.
    if (key.empty()) key = read_key_file(file);
    if (key.empty() && bus) key = secret_service_key(true);
    if (key.empty()) key = load_or_create_key_file(file);
  }
  if (key.size() != MASTER_KEY_BYTES) throw core::SecretStoreError(failure_message);
  cache.emplace(source, key);
  return key;
}

}  // namespace kivo::platform::detail
