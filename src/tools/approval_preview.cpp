/*
 * Builds the JSON shown beside an approval question, choosing between a diff, the head of a new
 * file, bare sizes, a command's folder and an outline. For a write, file_write_preview reads the
 * bytes on disk and hands them to content_preview, which decides by text check first, then size,
 * then whether the file existed. Every path ends in preview_object, so each kind has the same
 * three keys. Heads and outlines are cut only between lines, and the lines left out are counted in
 * `omitted_lines`.
 */
#include "tools/approval_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/files.hpp"
#include "tools/command_patterns.hpp"
#include "tools/file_tools_internal.hpp"
#include "tools/text_diff.hpp"
#include "tools/text_lines.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

bool is_text(std::string_view bytes) {
  // A NUL byte is valid UTF-8, so the encoding check alone would accept binary data that holds
  // one.
  return bytes.find('\0') == std::string_view::npos && !utf8_error_position(bytes).has_value();
}

std::string size_text(size_t bytes) { return std::to_string(bytes) + " 字节"; }

core::Json sizes_preview(bool existed, size_t before, size_t after, std::string_view why = "") {
  const std::string before_text = existed ? size_text(before) : "（不存在）";
  std::string text = "修改前：" + before_text + "\n修改后：" + size_text(after);
  if (!why.empty()) text += "\n" + std::string(why);
  return preview_object("binary", std::move(text), 0);
}

// The text with line feeds only: the text itself when it has no carriage return (most files), else a
// normalised copy kept in `copy`.
std::string_view line_feeds_only(std::string_view text, std::string& copy) {
  if (text.find('\r') == std::string_view::npos) return text;
  copy = normalize_newlines(text);
  return copy;
}

// The first `max_lines` lines (and at most PREVIEW_MAX_BYTES), and how many lines were left out.
core::Json head_preview(std::string_view kind, std::string_view text, size_t max_lines) {
  size_t end = 0;  // of the lines taken
  size_t taken = 0;
  while (end < text.size() && taken < max_lines) {
    const size_t feed = text.find('\n', end);
    const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    // A line that would pass the byte limit is dropped whole, so a first line longer than the
    // limit leaves the text empty and is counted as omitted.
    if (next > PREVIEW_MAX_BYTES) break;
    end = next;
    ++taken;
  }
  // The rest only counted: a line per line feed, and one more for a last line without one.
  const std::string_view rest = text.substr(end);
  // For "a\nb\nc" and a limit of 2 lines, `end` stops at 4 and the rest is "c": no line feed to
  // count, so the next check makes it 1.
  size_t omitted = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n'));
  if (!rest.empty() && rest.back() != '\n') ++omitted;
  return preview_object(kind, std::string(text.substr(0, end)), omitted);
}

}  // namespace

core::Json preview_object(std::string_view kind, std::string text, size_t omitted_lines) {
  core::Json preview = core::Json::object();
  preview["kind"] = std::string(kind);
  preview["text"] = std::move(text);
  preview["omitted_lines"] = omitted_lines;
  return preview;
}

core::Json too_large_preview(std::optional<size_t> before, size_t after) {
  return sizes_preview(before.has_value(), before.value_or(0), after, "（文件过大，不显示内容差异）");
}

core::Json content_preview(const std::string& display, bool existed, std::string_view before, std::string_view after) {
  if (!is_text(after) || (existed && !is_text(before))) return sizes_preview(existed, before.size(), after.size());
  // A new file skips this limit because head_preview bounds what it shows.
  if (existed && (before.size() > PREVIEW_MAX_DIFF_BYTES || after.size() > PREVIEW_MAX_DIFF_BYTES)) {
    return too_large_preview(before.size(), after.size());
  }
  // These own the normalised text that the views below may point into, so they must outlive the
  // diff or head built from them.
  std::string after_copy, before_copy;
  const std::string_view new_text = line_feeds_only(after, after_copy);
  if (!existed) return head_preview("new_file", new_text, NEW_FILE_PREVIEW_LINES);
  // Line endings are the platform's on disk; the content is what the question is about.
  const UnifiedDiff diff = unified_diff(display, line_feeds_only(before, before_copy), new_text);
  if (diff.text.empty()) return preview_object("diff", "（内容没有变化）", 0);
  return preview_object("diff", diff.text, diff.omitted_lines);
}

core::Json file_write_preview(const std::string& display, const fs::path& target, std::string_view after) {
  std::error_code error;
  if (!fs::is_regular_file(target, error)) return content_preview(display, false, "", after);
  // The size is checked before reading so that a file known to be too large is not loaded; when
  // the size cannot be had, the read below decides.
  const uintmax_t size = fs::file_size(target, error);
  if (!error && size > PREVIEW_MAX_DIFF_BYTES) {
    return too_large_preview(static_cast<size_t>(size), after.size());
  }
  std::string before;
  try {
    before = read_file_bytes(target);
  } catch (const std::exception&) {
    return content_preview(display, false, "", after);
  }
  return content_preview(display, true, before, after);
}

core::Json command_preview(const fs::path& folder, std::string_view command) {
  // make_preferred changes a path in place, so it works on a copy of `folder`.
  std::string text = "运行目录：" + platform::files::utf8_path(fs::path(folder).make_preferred());
  if (const std::optional<CommandFamily> family = matched_family(CommandList::HighRisk, command)) {
    text += "\n高风险类别：";
    text += family_name(*family);
  }
  return preview_object("command", std::move(text), 0);
}

core::Json outline_preview(const std::vector<std::string>& lines) {
  std::string text;
  size_t taken = 0;
  for (; taken < lines.size() && taken < OUTLINE_PREVIEW_LINES; ++taken) {
    // The extra 1 is the line feed added below. With 250 short lines the loop stops at 200 and 50
    // are reported as omitted.
    if (text.size() + lines[taken].size() + 1 > PREVIEW_MAX_BYTES) break;
    text += lines[taken];
    text += '\n';
  }
  return preview_object("outline", std::move(text), lines.size() - taken);
}

}  // namespace kivo::tools
