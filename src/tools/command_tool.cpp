#include "tools/command_tool.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/command_shell.hpp"
#include "platform/files.hpp"
#include "tools/approval_preview.hpp"
#include "tools/command_patterns.hpp"
#include "tools/text_lines.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

// Output is decoded whatever the console's code page: bad bytes become U+FFFD, CR LF and CR become LF.
std::string decode_output(std::string_view bytes) {
  return normalize_newlines(is_ascii(bytes) ? std::string(bytes) : core::text::sanitize(bytes));
}

core::Json run_command(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string command = text_argument(arguments, "command");
  const std::string cwd_text = text_argument(arguments, "cwd", ".");

  if (core::text::trim(command).empty()) throw core::ToolError("命令不能为空");
  if (is_always_blocked(command)) throw core::ToolError("该命令已被强制安全策略拦截");
  // The shell would see the text only up to the first NUL: "rm -rf /\0x" would pass the patterns above
  // and then run as "rm -rf /".
  if (command.find('\0') != std::string::npos) throw core::ToolError("命令中不能包含空字符");
  const fs::path folder = runtime.resolve(cwd_text);
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw core::ToolError("命令运行目录不存在：" + cwd_text);

  const bool high_risk = is_high_risk_command(command);
  std::string detail;
  if (high_risk) {
    detail.append(HIGH_RISK_COMMAND_NOTICE);
    detail.push_back('\n');
  }
  detail.append(platform::files::utf8_path(fs::path(folder).make_preferred()));
  detail.append("> ");
  detail.append(command);
  runtime.approve("shell", detail, high_risk ? HighRisk::Yes : HighRisk::No,
                  [&] { return command_preview(folder, command); });

  // Read only now, in the order of the checks: a blocked or refused command is reported as such whatever
  // its time limit says.
  const std::optional<long long> timeout = optional_whole_number_argument(arguments, "timeout");
  const long long seconds = command_time_limit(runtime.command_timeout, timeout.value_or(0));
  // Enough bytes to tell whether a stream has more than the trim limit, however it decodes.
  const size_t max_chars = static_cast<size_t>(std::max<long long>(0, runtime.max_output_chars));
  platform::ShellCommand shell{.command = command,
                               .working_folder = folder,
                               .time_limit = std::chrono::seconds(seconds),
                               .max_capture_bytes = max_chars < (size_t{1} << 40) ? 4 * (max_chars + 1) + 8 : 0};
  platform::ShellOutcome outcome;
  try {
    outcome = platform::run_shell_command(shell);
  } catch (const platform::CommandTimedOut& timed_out) {
    throw core::ToolError(timed_out.what());
  }

  Trimmed standard_output = runtime.trim(decode_output(outcome.standard_output));
  Trimmed standard_error = runtime.trim(decode_output(outcome.standard_error));
  core::Json result = core::Json::object();
  result["exit_code"] = outcome.exit_code;
  result["stdout"] = std::move(standard_output.text);
  result["stderr"] = std::move(standard_error.text);
  result["truncated"] = standard_output.cut || standard_error.cut;
  return result;
}

}  // namespace

long long command_time_limit(long long command_timeout, long long requested) {
  const long long limit = requested != 0 ? requested : command_timeout;
  return std::max<long long>(1, std::min(limit, command_timeout));
}

void register_command_tool(ToolRegistry& registry) { registry.add("run_command", run_command); }

}  // namespace kivo::tools
