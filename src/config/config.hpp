#pragma once
// The start-up configuration: environment variables over an optional TOML file over defaults.
#include <optional>
#include <string>

#include "config/policy.hpp"

namespace kivo::config {

inline constexpr const char* PACKAGE_VERSION = "5.0.2";
inline constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";

struct Config {
  std::string model = "gpt-5";
  std::string base_url = DEFAULT_BASE_URL;
  std::string api_key;
  std::string workspace;  // absolute, resolved
  Policy read_policy = Policy::Ask;
  Policy write_policy = Policy::Ask;
  Policy shell_policy = Policy::Ask;
  Policy network_policy = Policy::Ask;
  Policy memory_policy = Policy::Ask;
  Policy computer_policy = Policy::Ask;
  long long max_steps = 30;
  long long command_timeout = 120;
  long long max_output_chars = 30000;

  // Reads the file when a path is given, applies the environment, then validates. Throws core::IoError
  // when the file cannot be read, core::InvalidInput for a parse failure, a bad whole number or a broken
  // rule.
  static Config load(const std::optional<std::string>& toml_path = std::nullopt);
  // Throws core::InvalidInput with the first broken rule.
  void validate() const;
};

// True for the three policy words, letter case included.
inline bool is_policy(std::string_view value) { return parse_policy(value).has_value(); }

}  // namespace kivo::config
