#pragma once
// The two pattern lists over a command text: blocked commands are refused whatever the policy; high-risk
// ones are always put to the user, even under "always". Both lists live in one table, each pattern with
// the family of commands it stands for, so that a question can say what kind of danger it is about.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace kivo::tools {

enum class CommandList { AlwaysBlocked, HighRisk };

enum class CommandFamily {
  Deletion,
  Registry,
  Installation,
  Services,
  Users,
  Permissions,
  Elevation,
  Shutdown,
  Disk,
  RemoteCode,
  VersionControl,
  Processes,
  ScheduledTasks,
};

// A short stable id ("deletion", "remote_code" …) and the name shown to the user ("删除文件" …).
std::string_view family_id(CommandFamily family);
std::string_view family_name(CommandFamily family);

struct CommandPattern {
  CommandList list;
  CommandFamily family;
  std::string_view text;  // PCRE2, case-insensitive
};

// The table in order: the blocked patterns first, then the high-risk ones, the catch-all for running as
// another user last so that a more telling family is reported for `sudo reboot`.
std::span<const CommandPattern> command_patterns();
// The table's patterns compiled once, index for index.
const std::vector<core::Regex>& compiled_command_patterns();

// The forms a shell may see behind the text as written: compatibility forms and case folded (NFKC,
// full case folding, invisible format characters dropped), Unicode dashes as '-', quotes removed, runs
// of blanks as one space, `$IFS` as a blank and empty expansions dropped. The POSIX form also takes
// backslash escapes out (`r\m` is `rm`); the Windows form keeps backslashes, which are path separators
// there, and drops the cmd and PowerShell escapes `^` and `` ` `` instead.
enum class ShellEscapes { Posix, Windows };
std::string normalize_command(std::string_view command, ShellEscapes escapes = ShellEscapes::Posix);

struct CommandMatch {
  CommandList list;
  CommandFamily family;
};

// The first list entry matching the command as written or any of its normalised forms: a blocked
// pattern before any high-risk one. Nothing for an ordinary command.
std::optional<CommandMatch> classify_command(std::string_view command);
std::optional<CommandFamily> matched_family(CommandList list, std::string_view command);

bool is_always_blocked(std::string_view command);
bool is_high_risk_command(std::string_view command);

}  // namespace kivo::tools
