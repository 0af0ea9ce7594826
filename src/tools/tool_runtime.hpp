#pragma once
// The tool runtime of one run: schema-checked dispatch to the registered tool families, path handling
// against the workspace, the permission policy and output trimming.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/policy.hpp"
#include "core/json.hpp"
#include "tools/arguments.hpp"
#include "tools/callbacks.hpp"
#include "tools/tool_registry.hpp"

namespace kivo::tools {

struct Trimmed {
  std::string text;
  bool cut = false;
};

using config::Policy;

// A plain record, built for one run from a snapshot of the settings and not changed during it. Aggregate
// initialisation with designated fields is the intended way to build one.
struct ToolRuntime {
  std::filesystem::path workspace{};  // absolute, links resolved
  Policy write_policy{};
  Policy shell_policy{};
  ApprovalCallback approval_callback{};
  Policy read_policy = Policy::Ask;
  Policy network_policy = Policy::Ask;
  std::string web_search_provider = "brave";
  std::string web_search_key{};
  Policy memory_policy = Policy::Ask;
  MemoryListCallback memory_list_callback{};
  MemorySaveCallback memory_save_callback{};
  MemoryDeleteCallback memory_delete_callback{};
  Policy computer_policy = Policy::Ask;
  std::string browser_mode = "isolated";
  std::optional<std::filesystem::path> browser_profile_root{};
  std::string email_address{};
  std::string email_password{};
  std::string smtp_host{};
  int smtp_port = 465;
  std::string imap_host{};
  int imap_port = 993;
  ScheduleListCallback schedule_list_callback{};
  ScheduleSaveCallback schedule_save_callback{};
  ScheduleDeleteCallback schedule_delete_callback{};
  BeforeWriteCallback before_write_callback{};
  long long command_timeout = 120;
  long long max_output_chars = 30000;
  // The families that carry out the calls; tests put in a registry of their own.
  const ToolRegistry* tools = &builtin_tools();
  // Asks with a preview of the action; when set it is used instead of `approval_callback`.
  PreviewApprovalCallback preview_approval_callback{};
  // Told of every file a tool wrote, after the write.
  AfterWriteCallback after_write_callback{};

  // Turns any call into a tool result object: `ok` true followed by the tool's members, or `ok` false and
  // `error`. Only failures that are not the tool's own (core::ComputerError, core::MailError, a whole
  // number given as unreadable text, …) leave this function; they end the run.
  core::Json execute(std::string_view name, const core::Json& arguments) const;

  // The result as one line of JSON: ", " and ": " separators, non-ASCII unescaped, `ok` first.
  static std::string format_result(const core::Json& result);

  // Resolves a path text against the workspace: "~" is the home folder, absolute paths stay, and every
  // component is resolved in order as the system walks it (platform::files::resolve), so the result is the
  // file a write would really reach, a dangling link's target included. Nothing confines the result to
  // the workspace; is_inside_workspace tells the tools where it lies.
  std::filesystem::path resolve(std::string_view path_text = ".") const;
  // Inside the workspace: relative with forward slashes ("." for the workspace). Outside: the full path.
  std::string display_path(const std::filesystem::path& target) const;
  bool is_inside_workspace(const std::filesystem::path& target) const;
  // Returns when the action is allowed; throws core::ToolError when the policy forbids it or the user
  // refuses.
  void approve(std::string_view kind, const std::string& detail, HighRisk high_risk = HighRisk::No) const;
  // The same, with a preview built by `preview` only when someone is asked and a preview callback is
  // there; a preview that fails to build is left out, the question is asked all the same.
  void approve(std::string_view kind, const std::string& detail, HighRisk high_risk, const PreviewMaker& preview) const;
  // Cuts text longer than `max_output_chars` code points and marks the cut.
  Trimmed trim(std::string_view value) const;
  // Lets the version history copy an existing file before a tool overwrites it.
  void snapshot_before_write(const std::filesystem::path& target) const;
  // Tells the after-write callback that `target` was written (`created` when it did not exist before).
  void note_written(const std::filesystem::path& target, bool created) const;

  // The policy of a kind; Ask for a kind outside the six.
  Policy policy_of(std::string_view kind) const;
};

}  // namespace kivo::tools
