#pragma once
// The two pattern lists over a command text as the model wrote it. Blocked commands are refused whatever
// the policy; high-risk ones are always put to the user, even under "always".
#include <array>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace kivo::tools {

// The first pattern lets a closing quote stand before the end of the text as well as before white space,
// so that `rm -rf "/"` at the very end is refused like `rm -rf "/" && ls`.
inline constexpr std::array<std::string_view, 5> ALWAYS_BLOCKED_PATTERN_TEXTS = {
    R"re((?i)(?:^|\s)(?:rm|rmdir)\s+(?:-[a-z]*r[a-z]*f[a-z]*\s+)?[\"']?(?:/|~|\$home)[\"']?(?:\s|$))re",
    R"re((?i)\bformat(?:\.com)?\s+[a-z]:)re",
    R"re((?i)\b(?:clear-disk|format-volume)\b)re",
    R"re((?i)\bremove-item\b[^\r\n]*(?:-recurse)[^\r\n]*(?:[\"']?[a-z]:\\[\"']?|\\\*|~|\$home))re",
    R"re((?i)\b(?:shutdown|restart-computer|stop-computer)\b)re",
};

inline constexpr std::array<std::string_view, 7> HIGH_RISK_COMMAND_PATTERN_TEXTS = {
    R"re((?i)\b(?:del|erase|rd|rmdir|remove-item|rm)\b)re",
    R"re((?i)\b(?:reg(?:\.exe)?\s+(?:add|delete|import|restore)|set-itemproperty|new-itemproperty|remove-itemproperty)\b)re",
    R"re((?i)\b(?:msiexec|winget\s+install|choco\s+install|scoop\s+install|install-package|start-process\b[^\r\n]*-verb\s+runas)\b)re",
    R"re((?i)\b(?:sc(?:\.exe)?\s+(?:create|delete|config|start|stop)|new-service|remove-service|set-service)\b)re",
    R"re((?i)\b(?:net\s+user|net\s+localgroup|add-localgroupmember|remove-localgroupmember|new-localuser|remove-localuser)\b)re",
    R"re((?i)\b(?:takeown|icacls|bcdedit|diskpart|manage-bde|set-executionpolicy)\b)re",
    R"re((?i)\b(?:sudo|runas)\b)re",
};

// Compiled once, case-insensitive, with Unicode word boundaries and white space.
const std::vector<core::Regex>& ALWAYS_BLOCKED_PATTERNS();
const std::vector<core::Regex>& HIGH_RISK_COMMAND_PATTERNS();

// True when any pattern of the list matches anywhere in the command text.
bool is_always_blocked(std::string_view command);
bool is_high_risk_command(std::string_view command);

}  // namespace kivo::tools
