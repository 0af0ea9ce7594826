#pragma once
// The permission policy of an action kind, read from its word once where settings enter the program.
#include <optional>
#include <string_view>

namespace kivo::config {

enum class Policy { Ask, Always, Never };

// The policy a word names: exactly "ask", "always" or "never", letter case included.
std::optional<Policy> parse_policy(std::string_view word);
// The policy of a stored word nobody checked: a word that names none asks, so a typo never lets every
// action through.
inline Policy policy_or_ask(std::string_view word) { return parse_policy(word).value_or(Policy::Ask); }
std::string_view policy_word(Policy policy);

}  // namespace kivo::config
