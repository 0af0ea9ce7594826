#pragma once
// Text rules of the file and command tools: strict UTF-8 decoding with a message that names the fault,
// line splitting at every Unicode line boundary, and newline translation.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::tools {

// nullopt for well-formed UTF-8; otherwise the decoder's message naming the first bad byte.
std::optional<std::string> utf8_decode_error(std::string_view bytes);
// The byte offset of the first malformed sequence; nullopt for well-formed UTF-8.
std::optional<size_t> utf8_error_position(std::string_view bytes);
// Throws core::ToolError with the decoder's message when `bytes` is not well-formed UTF-8.
void require_utf8(std::string_view bytes);
bool is_ascii(std::string_view bytes);

// Length in bytes of the line boundary starting at `at` (LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085,
// U+2028, U+2029), or 0 when none starts there.
size_t line_break_length(std::string_view text, size_t at);

// Calls `visit(line)` for each line, without its boundary; a final boundary starts no extra line.
// Stops early when `visit` returns false.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  size_t start = 0;
  size_t at = 0;
  const size_t size = text.size();
  while (at < size) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Every boundary starts with one of these bytes; everything else is skipped at once.
    if (c > 0x0d && !(c >= 0x1c && c <= 0x1e) && c != 0xc2 && c != 0xe2) {
      ++at;
      continue;
    }
    const size_t length = line_break_length(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (!visit(text.substr(start, at - start))) return;
    at += length;
    start = at;
  }
  if (start < size) visit(text.substr(start));
}

// CR LF and lone CR become LF, as text-mode reading does.
std::string normalize_newlines(std::string_view text);
// LF becomes the platform's line separator (CR LF on Windows) for files written in text mode.
std::string to_platform_newlines(std::string_view text);

// A file name as UTF-8 for display; malformed bytes of the name become U+FFFD.
std::string display_name(const std::filesystem::path& name);
// The same for a name from a folder listing (UTF-8 on every system).
std::string display_text(const std::string& name);

}  // namespace kivo::tools
