/*
 * Converts between Policy and its words. policy_word is the inverse of parse_policy and also
 * answers "ask" for a value outside the enum.
 */
#include "config/policy.hpp"

namespace kivo::config {

std::optional<Policy> parse_policy(std::string_view word) {
  if (word == "ask") return Policy::Ask;
  if (word == "always") return Policy::Always;
  if (word == "never") return Policy::Never;
  return std::nullopt;
}

std::string_view policy_word(Policy policy) {
  switch (policy) {
    case Policy::Always:
      return "always";
    case Policy::Never:
      return "never";
    case Policy::Ask:
      break;
  }
  return "ask";
}

}  // namespace kivo::config
