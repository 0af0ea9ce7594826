#include "tools/command_patterns.hpp"

#include <algorithm>

namespace kivo::tools {
namespace {

template <size_t N>
std::vector<core::Regex> compile(const std::array<std::string_view, N>& texts) {
  std::vector<core::Regex> patterns;
  patterns.reserve(N);
  for (std::string_view text : texts) patterns.emplace_back(text, core::Regex::Case::Insensitive);
  return patterns;
}

bool any_matches(const std::vector<core::Regex>& patterns, std::string_view command) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const core::Regex& pattern) { return pattern.search(command); });
}

}  // namespace

const std::vector<core::Regex>& ALWAYS_BLOCKED_PATTERNS() {
  static const std::vector<core::Regex> patterns = compile(ALWAYS_BLOCKED_PATTERN_TEXTS);
  return patterns;
}

const std::vector<core::Regex>& HIGH_RISK_COMMAND_PATTERNS() {
  static const std::vector<core::Regex> patterns = compile(HIGH_RISK_COMMAND_PATTERN_TEXTS);
  return patterns;
}

bool is_always_blocked(std::string_view command) { return any_matches(ALWAYS_BLOCKED_PATTERNS(), command); }

bool is_high_risk_command(std::string_view command) { return any_matches(HIGH_RISK_COMMAND_PATTERNS(), command); }

}  // namespace kivo::tools
