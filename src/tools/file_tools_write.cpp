// write_file and edit_file. Every check and the approval come before the version snapshot, and the
// snapshot before the write: a refused or failed call leaves the file as it was.
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "platform/files.hpp"
#include "tools/approval_preview.hpp"
#include "tools/file_tools_internal.hpp"
#include "tools/text_lines.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

// A target outside the workspace raises the risk passed to approve; write_file and edit_file both
// take their risk level from here.
HighRisk outside_is_high_risk(const ToolRuntime& runtime, const fs::path& target) {
  return runtime.is_inside_workspace(target) ? HighRisk::No : HighRisk::Yes;
}

// Counts matches left to right without overlap, because each search resumes after the end of the
// last match: "aa" in "aaaa" gives 2, not 3. The part must not be empty, or the position would
// never advance and the loop would not end; edit_file refuses an empty old_text first.
size_t count_occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Walks the text just as count_occurrences does, so the number of replacements equals that count.
// Inserted text goes to the output and is not searched again, so a replacement may contain the
// original. Replacing "ab" with "x" in "abcab" appends "x", then "c" and "x", then an empty tail:
// "xcx".
std::string replace_occurrences(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

core::Json write_file(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string path_text = text_argument(arguments, "path");
  const std::string content = text_argument(arguments, "content");
  const fs::path target = runtime.resolve(path_text);
  const std::string display = runtime.display_path(target);
  std::error_code error;
  // Must be read before the write, after which the file would exist anyway. The same answer words
  // the question and the result, and its negation goes to note_written.
  const bool existed = fs::exists(target, error);
  const std::string action = existed ? "覆盖" : "创建";
  // A FIFO, socket or device cannot be replaced by a file: refused before anyone is asked.
  platform::files::refuse_non_regular_target(target);
  runtime.approve("write", action + "文件 " + display, outside_is_high_risk(runtime, target),
                  [&] { return file_write_preview(display, target, content); });
  runtime.snapshot_before_write(target);
  write_text_file(target, content);
  runtime.note_written(target, !existed);

  core::Json result = core::Json::object();
  result["path"] = display;
  result["bytes"] = content.size();
  result["action"] = action;
  return result;
}

core::Json edit_file(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string path_text = text_argument(arguments, "path");
  const std::string old_text = text_argument(arguments, "old_text");
  const std::string new_text = text_argument(arguments, "new_text");
  const bool replace_all = flag_argument(arguments, "replace_all", false);
  const fs::path target = runtime.resolve(path_text);
  std::error_code error;
  // With an error code, is_regular_file returns false instead of throwing, so a missing path, a
  // folder and a failed lookup all end in this message.
  if (!fs::is_regular_file(target, error)) throw core::ToolError("文件不存在：" + path_text);
  if (old_text.empty()) throw core::ToolError("要替换的原文本不能为空");

  const std::string bytes = read_file_bytes(target);
  require_utf8(bytes);
  // Matching, editing and the preview's old side use this normalized text rather than the raw
  // bytes.
  const std::string text = normalize_newlines(bytes);
  const size_t count = count_occurrences(text, old_text);
  if (count == 0) throw core::ToolError("没有找到要替换的原文本");
  if (count > 1 && !replace_all) {
    throw core::ToolError("原文本出现了 " + std::to_string(count) + " 次；请提供更多上下文或启用全部替换");
  }
  // Without replace_all the count can only be 1 here, so replace_occurrences, which replaces every
  // match, changes just that one.
  const size_t replacements = replace_all ? count : 1;
  const std::string display = runtime.display_path(target);
  // Built once: the question shows exactly what is then written.
  const std::string edited = replace_occurrences(text, old_text, new_text);
  runtime.approve("write", "修改文件 " + display + "（替换 " + std::to_string(replacements) + " 处）",
                  outside_is_high_risk(runtime, target), [&] { return content_preview(display, true, text, edited); });
  runtime.snapshot_before_write(target);
  write_text_file(target, edited);
  runtime.note_written(target, false);

  core::Json result = core::Json::object();
  result["path"] = display;
  result["replacements"] = replacements;
  return result;
}

}  // namespace kivo::tools
