#pragma once
// A fresh private folder below the system's temporary folder, removed with everything in it: mode 0700
// from mkdtemp on Linux; on Windows a new folder of a random name in the user's own temporary folder
// (GetTempPathW), which only that user may open.
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace kivo::testing {

class TempFolder {
 public:
  TempFolder() {
#ifdef _WIN32
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = "kivo-test-";
      for (int i = 0; i < 10; ++i) name += digits[random() % 36];
      // create_directory answers false when the name is taken, so two tests never share a folder.
      if (std::filesystem::create_directory(base / name)) path_ = base / name;
    }
    if (path_.empty()) throw std::runtime_error("no unique temporary folder below " + base.string());
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8 (mingw's library would read a std::string byte by byte as the ANSI code page).
  std::filesystem::path operator/(const std::string& name) const {
#ifdef _WIN32
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return path_ / name;
#endif
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kivo::testing
