// Paths, permission policy, trimming and snapshots shared by every tool.
#include "tools/tool_runtime.hpp"

#include <algorithm>
#include <system_error>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

fs::path ToolRuntime::resolve(std::string_view path_text) const {
  // The system ends a name at a NUL byte, so the path asked about and the file touched would differ.
  if (path_text.find('\0') != std::string_view::npos) throw core::ToolError("路径中不能包含空字符");
  fs::path path;
  // Only "~" alone or followed by a separator names the home folder; "~name" is an ordinary name.
  if (!path_text.empty() && path_text[0] == '~' && (path_text.size() == 1 || is_separator(path_text[1]))) {
    std::string_view rest = path_text.substr(1);
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    path = platform::files::home_folder() / platform::files::path_from_utf8(rest);
  } else {
    path = platform::files::path_from_utf8(path_text);
  }
  if (!path.is_absolute()) {
    // A path rooted without a drive ("\\temp" on Windows) takes the workspace's drive.
    path = path.has_root_directory() ? workspace.root_name() / path : workspace / path;
  }
  return platform::files::resolve(path);
}

bool ToolRuntime::is_inside_workspace(const fs::path& target) const {
  return platform::files::is_within(target, workspace);
}

std::string ToolRuntime::display_path(const fs::path& target) const {
  if (!is_inside_workspace(target)) return platform::files::utf8_path(fs::path(target).make_preferred());
  fs::path relative = target.lexically_relative(workspace);
  if (relative.empty() || relative == ".") return ".";
  return platform::files::forward_slashes(relative);
}

Policy ToolRuntime::policy_of(std::string_view kind) const {
  if (kind == "read") return read_policy;
  if (kind == "write") return write_policy;
  if (kind == "shell") return shell_policy;
  if (kind == "network") return network_policy;
  if (kind == "memory") return memory_policy;
  if (kind == "computer") return computer_policy;
  return Policy::Ask;
}

void ToolRuntime::approve(std::string_view kind, const std::string& detail, HighRisk high_risk) const {
  approve(kind, detail, high_risk, PreviewMaker{});
}

void ToolRuntime::approve(std::string_view kind, const std::string& detail, HighRisk high_risk,
                          const PreviewMaker& preview) const {
  const Policy policy = policy_of(kind);
  if (policy == Policy::Never) throw core::ToolError(std::string(kind) + " 权限已被禁用");
  if (policy == Policy::Always && high_risk == HighRisk::No) return;
  bool allowed = false;
  if (preview_approval_callback) {
    core::Json shown = nullptr;
    // The preview only informs the question: whatever goes wrong building it, the action is unchanged.
    if (preview) {
      try {
        shown = preview();
      } catch (const std::exception&) {
        shown = nullptr;
      }
    }
    allowed = preview_approval_callback(std::string(kind), detail, high_risk, shown);
  } else {
    // Without anyone to ask there is no consent.
    allowed = approval_callback && approval_callback(std::string(kind), detail, high_risk);
  }
  if (!allowed) throw core::ToolError("用户拒绝了 " + std::string(kind) + " 权限");
}

Trimmed ToolRuntime::trim(std::string_view value) const {
  const size_t limit = static_cast<size_t>(std::max<long long>(0, max_output_chars));
  if (core::text::length(value) <= limit) return {std::string(value), false};
  return {core::text::cut(value, limit) + "\n... [输出内容已截断]", true};
}

void ToolRuntime::snapshot_before_write(const fs::path& target) const {
  if (!before_write_callback) return;
  std::error_code error;
  if (!fs::exists(target, error)) return;
  before_write_callback(target, display_path(target));
}

void ToolRuntime::note_written(const fs::path& target, bool created) const {
  if (after_write_callback) after_write_callback(target, display_path(target), created);
}

}  // namespace kivo::tools
