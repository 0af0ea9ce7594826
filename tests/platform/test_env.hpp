#pragma once
// The environment for the platform tests; every change is undone on destruction.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace kivo::platform::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Permission bits of a file or folder (e.g. 0600); on Windows only the read-only attribute shows in them.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace kivo::platform::testing
