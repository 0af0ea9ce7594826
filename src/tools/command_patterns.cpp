#include "tools/command_patterns.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/text.hpp"

namespace kivo::tools {
namespace {

// The Linux forms match a command word only in command position: at the start, after `;`, `&`, `|`,
// `(`, `{`, a backquote or a line break, after `-exec` of find, and after words that run the rest as a
// command (`sudo`, `env`, `xargs`, `nohup`, `sh -c`, `eval`, `then` …, with their options and any
// `NAME=value`), optionally with a folder in front (`/sbin/reboot`). So `echo reboot later`,
// `cat reboot.log` and `git commit -m "reset --hard"` stay ordinary while `make && reboot` does not.
// The word must end there too: `./reboot.sh` is some other program.
#define KIVO_CMD                                                                                                  \
  R"re((?:^|[;&|(){}`\r\n]|\s-(?:exec|execdir|ok|okdir)\s)\s*)re"                                                 \
  R"re((?:(?:sudo|doas|su|env|nohup|exec|time|nice|ionice|stdbuf|command|builtin|xargs|busybox|then|do|else|!)re" \
  R"re(|timeout\s+[^\s;&|]+|(?:ba|z|k|da)?sh\s+-\w*c|eval)(?:\s+-[^\s;&|]+)*\s+|\w+=[^\s;&|]*\s+)*)re"            \
  R"re((?:[^\s;&|]*/)?)re"
#define KIVO_END R"re((?=\s|$|[;&|)}`]))re"
// The root, the home folder or everything in either: `/`, `/*`, `~`, `~/`, `$HOME`, `${HOME}/*` ….
#define KIVO_ROOT_OR_HOME R"re(["']?(?:/|~|\$home|\$\{home\})[/.*]*["']?)re"
// `git` with its own options before the subcommand (`git -C dir -c k=v push`).
#define KIVO_GIT R"re(git(?:\s+(?:-c\s+[^\s;&|]+|--?[\w-]+(?:=[^\s;&|]*)?))*\s+)re"
#define KIVO_ARGS R"re((?:\s+[^\s;&|]+)*?\s+)re"

using enum CommandList;
using enum CommandFamily;

constexpr std::array COMMAND_PATTERNS = {
    // The first pattern lets a closing quote stand before the end of the text as well as before white
    // space, so that `rm -rf "/"` at the very end is refused like `rm -rf "/" && ls`.
    CommandPattern{AlwaysBlocked, Deletion,
                   R"re((?i)(?:^|\s)(?:rm|rmdir)\s+(?:-[a-z]*r[a-z]*f[a-z]*\s+)?[\"']?(?:/|~|\$home)[\"']?(?:\s|$))re"},
    CommandPattern{AlwaysBlocked, Disk, R"re((?i)\bformat(?:\.com)?\s+[a-z]:)re"},
    CommandPattern{AlwaysBlocked, Disk, R"re((?i)\b(?:clear-disk|format-volume)\b)re"},
    CommandPattern{AlwaysBlocked, Deletion,
                   R"re((?i)\bremove-item\b[^\r\n]*(?:-recurse)[^\r\n]*(?:[\"']?[a-z]:\\[\"']?|\\\*|~|\$home))re"},
    CommandPattern{AlwaysBlocked, Shutdown, R"re((?i)\b(?:shutdown|restart-computer|stop-computer)\b)re"},
    // rm with any options in any order and grouping (`-fr`, `-r -f`, `--recursive --force`) aimed at the
    // root or the home folder; a deeper path (`/tmp/x`, `~/build`, `./build`) is no such target.
    CommandPattern{AlwaysBlocked, Deletion,
                   R"re((?i)(?:^|[\s;&|(){}`])(?:[^\s;&|]*/)?rm\s+(?:-[^\s;&|]*\s+)*)re" KIVO_ROOT_OR_HOME KIVO_END},
    // …and, in command position, with other operands before it (`rm -rf build /`).
    CommandPattern{AlwaysBlocked, Deletion,
                   "(?i)" KIVO_CMD R"re(rm\s+(?:[^\s;&|<>]+\s+)*?)re" KIVO_ROOT_OR_HOME KIVO_END},

    CommandPattern{HighRisk, Deletion, R"re((?i)\b(?:del|erase|rd|rmdir|remove-item|rm)\b)re"},
    CommandPattern{
        HighRisk, Registry,
        R"re((?i)\b(?:reg(?:\.exe)?\s+(?:add|delete|import|restore)|set-itemproperty|new-itemproperty|remove-itemproperty)\b)re"},
    CommandPattern{
        HighRisk, Installation,
        R"re((?i)\b(?:msiexec|winget\s+install|choco\s+install|scoop\s+install|install-package|start-process\b[^\r\n]*-verb\s+runas)\b)re"},
    CommandPattern{
        HighRisk, Services,
        R"re((?i)\b(?:sc(?:\.exe)?\s+(?:create|delete|config|start|stop)|new-service|remove-service|set-service)\b)re"},
    CommandPattern{
        HighRisk, Users,
        R"re((?i)\b(?:net\s+user|net\s+localgroup|add-localgroupmember|remove-localgroupmember|new-localuser|remove-localuser)\b)re"},
    CommandPattern{HighRisk, Permissions,
                   R"re((?i)\b(?:takeown|icacls|bcdedit|diskpart|manage-bde|set-executionpolicy)\b)re"},

    CommandPattern{
        HighRisk, Shutdown,
        "(?i)" KIVO_CMD
        R"re((?:poweroff|reboot|halt|(?:tel)?init\s+[06]|systemctl(?:\s+-[^\s;&|]+)*\s+(?:poweroff|reboot|halt|kexec|suspend|hibernate)))re" KIVO_END},
    CommandPattern{
        HighRisk, Disk,
        "(?i)" KIVO_CMD
        R"re((?:mkfs(?:\.[\w-]+)?|mke2fs|mkswap|wipefs|fdisk|sfdisk|cfdisk|gdisk|sgdisk|parted))re" KIVO_END},
    // The null device and the standard streams are where benchmarks and tests write.
    CommandPattern{HighRisk, Disk,
                   "(?i)" KIVO_CMD R"re(dd(?:\s+[^\s;&|]+)*?\s+of=/dev/(?!(?:null|zero|stdout|stderr)\b|fd/))re"},
    CommandPattern{HighRisk, Disk,
                   R"re((?i)>\s*/dev/(?:sd[a-z]|hd[a-z]|vd[a-z]|xvd[a-z]|nvme\d|mmcblk\d|dm-\d|mapper/|disk/))re"},
    CommandPattern{HighRisk, Deletion, "(?i)" KIVO_CMD "find" KIVO_ARGS "-delete" KIVO_END},
    CommandPattern{HighRisk, Deletion, "(?i)" KIVO_CMD "(?:shred|unlink)" KIVO_END},
    // A download or a decoded text fed to a shell, in a pipe or through `<(…)` or `-c "$(…)"`.
    CommandPattern{
        HighRisk, RemoteCode,
        R"re((?i)\b(?:curl|wget|base64\s+(?:-\w*d\w*|--decode))\b[^;&\n]*\|\s*)re"
        R"re((?:(?:sudo|doas|env|exec|command)(?:\s+-[^\s;&|]+)*\s+)*(?:[^\s;&|]*/)?(?:ba|z|k|da|fi|a)?sh)re" KIVO_END},
    CommandPattern{HighRisk, RemoteCode,
                   R"re((?i)(?:^|[\s;&|(])(?:source|\.|(?:ba|z|k|da)?sh)\s+<\(\s*(?:curl|wget)\b)re"},
    CommandPattern{HighRisk, RemoteCode, R"re((?i)\b(?:ba|z|k|da)?sh\s+-\w*c\s+["']?\$\(\s*(?:curl|wget)\b)re"},
    CommandPattern{HighRisk, RemoteCode, "(?i)" KIVO_CMD "eval" KIVO_END},
    CommandPattern{HighRisk, Permissions,
                   "(?i)" KIVO_CMD R"re((?:chmod|chown|chgrp)(?=)re" KIVO_ARGS
                   R"re((?:-\w*r\w*|--recursive)(?=\s|$)))re" KIVO_ARGS KIVO_ROOT_OR_HOME KIVO_END},
    // `kill -9 -1` and its spellings: a signal to every process the user may signal.
    CommandPattern{HighRisk, Processes,
                   "(?i)" KIVO_CMD R"re(kill(?:\s+(?:-[sn]\s+[^\s;&|]+|-[^\s;&|]+))+?\s+-1)re" KIVO_END},
    CommandPattern{HighRisk, ScheduledTasks, "(?i)" KIVO_CMD "crontab" KIVO_ARGS "-[a-z]*r[a-z]*" KIVO_END},
    CommandPattern{
        HighRisk, VersionControl,
        "(?i)" KIVO_CMD KIVO_GIT "push" KIVO_ARGS
        R"re((?:--force(?:-with-lease|-if-includes)?(?:=[^\s;&|]*)?|-[a-z]*f[a-z]*|\+[^\s;&|]+))re" KIVO_END},
    CommandPattern{HighRisk, VersionControl, "(?i)" KIVO_CMD KIVO_GIT "reset" KIVO_ARGS "--hard" KIVO_END},
    CommandPattern{HighRisk, VersionControl,
                   "(?i)" KIVO_CMD KIVO_GIT "clean" KIVO_ARGS "(?:-[a-z]*f[a-z]*|--force)" KIVO_END},
    CommandPattern{HighRisk, Users,
                   "(?i)" KIVO_CMD
                   "(?:useradd|userdel|usermod|adduser|deluser|addgroup|delgroup|groupadd|groupdel|groupmod|gpasswd|"
                   "chpasswd|passwd|visudo)" KIVO_END},
    CommandPattern{
        HighRisk, Services,
        "(?i)" KIVO_CMD
        R"re((?:systemctl(?:\s+-[^\s;&|]+)*\s+(?:start|stop|restart|try-restart|reload|enable|disable|mask|unmask|kill|isolate|set-default|daemon-reload)|service\s+[^\s;&|]+\s+(?:start|stop|restart|reload)))re" KIVO_END},
    CommandPattern{
        HighRisk, Installation,
        "(?i)" KIVO_CMD
        R"re((?:apt|apt-get|aptitude|dnf|yum|zypper|snap|flatpak)(?:\s+-[^\s;&|]+)*\s+(?:install|reinstall|remove|purge|autoremove|erase|uninstall))re" KIVO_END},
    CommandPattern{HighRisk, Elevation, "(?i)" KIVO_CMD "(?:doas|pkexec|su)" KIVO_END},
    CommandPattern{HighRisk, Elevation, R"re((?i)\b(?:sudo|runas)\b)re"},
};

#undef KIVO_CMD
#undef KIVO_END
#undef KIVO_ROOT_OR_HOME
#undef KIVO_GIT
#undef KIVO_ARGS

// NFKC with full case folding; default-ignorable characters (zero-width spaces, soft hyphens, joiners)
// are dropped, as no one types them into a command on purpose.
std::string fold_compatibility(std::string_view command) {
  const std::string clean = core::text::sanitize(command);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(clean.data()), static_cast<utf8proc_ssize_t>(clean.size()), &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD |
                                     UTF8PROC_IGNORE));
  if (n < 0) {
    std::free(folded);
    return clean;
  }
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(n));
  std::free(folded);
  return out;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `$IFS` splits words like a blank; `$@`, `$*` and `$()` are empty in a command given to `sh -c`.
std::string expand_trivial_parameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("${ifs}")) {
      out.push_back(' ');
      i += 6;
    } else if (rest.starts_with("$ifs") && (rest.size() == 4 || !is_word_byte(rest[4]))) {
      out.push_back(' ');
      i += 4;
    } else if (rest.starts_with("${@}") || rest.starts_with("${*}")) {
      i += 4;
    } else if (rest.starts_with("$@") || rest.starts_with("$*") || rest.starts_with("$()")) {
      i += rest.starts_with("$()") ? 3 : 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

bool is_dash(char32_t cp) { return (cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212 || cp == 0xFE58 || cp == 0xFE63; }

// Straight quotes for the shells, the curly ones PowerShell also takes as quotes.
bool is_quote(char32_t cp) { return cp == '\'' || cp == '"' || (cp >= 0x2018 && cp <= 0x201F); }

bool any_form_matches(const core::Regex& pattern, std::span<const std::string> forms) {
  for (const std::string& form : forms)
    if (pattern.search(form)) return true;
  return false;
}

// The command as written, then its normalised forms that differ from it.
std::vector<std::string> forms_of(std::string_view command) {
  std::vector<std::string> forms{std::string(command)};
  for (ShellEscapes escapes : {ShellEscapes::Posix, ShellEscapes::Windows}) {
    std::string form = normalize_command(command, escapes);
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  return forms;
}

std::optional<CommandMatch> first_match(std::span<const std::string> forms, std::optional<CommandList> only) {
  const std::vector<core::Regex>& compiled = compiled_command_patterns();
  for (size_t i = 0; i < COMMAND_PATTERNS.size(); ++i) {
    const CommandPattern& entry = COMMAND_PATTERNS[i];
    if (only && entry.list != *only) continue;
    if (any_form_matches(compiled[i], forms)) return CommandMatch{entry.list, entry.family};
  }
  return std::nullopt;
}

}  // namespace

std::string_view family_id(CommandFamily family) {
  switch (family) {
    case Deletion:
      return "deletion";
    case Registry:
      return "registry";
    case Installation:
      return "installation";
    case Services:
      return "services";
    case Users:
      return "users";
    case Permissions:
      return "permissions";
    case Elevation:
      return "elevation";
    case Shutdown:
      return "shutdown";
    case Disk:
      return "disk";
    case RemoteCode:
      return "remote_code";
    case VersionControl:
      return "version_control";
    case Processes:
      return "processes";
    case ScheduledTasks:
      return "scheduled_tasks";
  }
  return "unknown";
}

std::string_view family_name(CommandFamily family) {
  switch (family) {
    case Deletion:
      return "删除文件";
    case Registry:
      return "修改注册表";
    case Installation:
      return "安装或卸载软件";
    case Services:
      return "系统服务";
    case Users:
      return "用户和用户组";
    case Permissions:
      return "权限与系统配置";
    case Elevation:
      return "以其他用户身份运行";
    case Shutdown:
      return "关机或重启";
    case Disk:
      return "磁盘格式化与写入";
    case RemoteCode:
      return "执行下载或动态生成的代码";
    case VersionControl:
      return "强制改写版本库";
    case Processes:
      return "结束进程";
    case ScheduledTasks:
      return "计划任务";
  }
  return "未知";
}

std::span<const CommandPattern> command_patterns() { return COMMAND_PATTERNS; }

const std::vector<core::Regex>& compiled_command_patterns() {
  static const std::vector<core::Regex> patterns = [] {
    std::vector<core::Regex> compiled;
    compiled.reserve(COMMAND_PATTERNS.size());
    for (const CommandPattern& entry : COMMAND_PATTERNS)
      compiled.emplace_back(entry.text, core::Regex::Case::Insensitive);
    return compiled;
  }();
  return patterns;
}

std::string normalize_command(std::string_view command, ShellEscapes escapes) {
  const std::u32string folded = core::text::decode(expand_trivial_parameters(fold_compatibility(command)));
  std::string out;
  out.reserve(command.size());
  for (size_t i = 0; i < folded.size(); ++i) {
    char32_t cp = folded[i];
    if (escapes == ShellEscapes::Posix && cp == U'\\') {
      // A backslash makes the next character literal; before a line break it joins the two lines.
      if (++i == folded.size()) break;
      cp = folded[i];
      if (cp == U'\n') continue;
    } else if (escapes == ShellEscapes::Windows && (cp == U'^' || cp == U'`')) {
      continue;
    }
    if (is_quote(cp)) continue;
    if (is_dash(cp)) cp = U'-';
    if (cp != U'\n' && cp != U'\r' && core::text::is_space(cp)) {
      if (out.empty() || out.back() != ' ') out.push_back(' ');
      continue;
    }
    core::text::append_code_point(out, cp);
  }
  return out;
}

std::optional<CommandMatch> classify_command(std::string_view command) {
  return first_match(forms_of(command), std::nullopt);
}

std::optional<CommandFamily> matched_family(CommandList list, std::string_view command) {
  const std::optional<CommandMatch> match = first_match(forms_of(command), list);
  if (!match) return std::nullopt;
  return match->family;
}

bool is_always_blocked(std::string_view command) { return matched_family(AlwaysBlocked, command).has_value(); }

bool is_high_risk_command(std::string_view command) { return matched_family(HighRisk, command).has_value(); }

}  // namespace kivo::tools
