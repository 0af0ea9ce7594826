/*
 * Checks bytes for strict UTF-8, finds line boundaries and converts newlines. One scanner,
 * scan_utf8, does the validation and returns a fault kind with an offset; the public checks turn
 * that into a message, a position or an exception, so they agree on what is malformed. The
 * functions keep no state between calls.
 */
#include "tools/text_lines.hpp"

#include <cstring>
#include <type_traits>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::tools {
namespace {

std::string hex_byte(unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  return std::string("0x") + DIGITS[byte >> 4] + DIGITS[byte & 0x0f];
}

enum class Fault { None, Start, Continuation, End };

struct Scan {
  Fault fault = Fault::None;
  size_t position = 0;
};

// Needs a scan that found a fault: the position then indexes a real byte, whereas a clean scan of
// empty input would index past the end.
std::string decode_failure(std::string_view bytes, const Scan& scan) {
  const char* reason = scan.fault == Fault::Start ? "不是有效的起始字节"
                       : scan.fault == Fault::End ? "之后的数据意外结束"
                                                  : "之后不是有效的后续字节";
  return "UTF-8 解码失败：位置 " + std::to_string(scan.position) + " 的字节 " +
         hex_byte(static_cast<unsigned char>(bytes[scan.position])) + " " + reason;
}

constexpr bool WINDOWS_PATHS = std::filesystem::path::preferred_separator == '\\';

}  // namespace

bool is_ascii(std::string_view bytes) {
  const char* data = bytes.data();
  size_t i = 0;
  const size_t size = bytes.size();
  for (; i + 8 <= size; i += 8) {
    // Copying with memcpy avoids an unaligned read; the mask tests the top bit of all eight bytes,
    // so byte order doesn't matter.
    unsigned long long word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < size; ++i)
    if (static_cast<unsigned char>(data[i]) & 0x80) return false;
  return true;
}

static Scan scan_utf8(std::string_view bytes) {
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // Runs of ASCII go eight bytes at a time.
    if (i + 8 <= size) {
      unsigned long long word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    // Only the second byte's range depends on the lead; later ones use the full 0x80..0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      need = 2;
      if (lead == 0xe0) low = 0xa0;   // overlong
      if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      need = 3;
      // F0 80..8F would be overlong, and F4 90 or above would pass U+10FFFF.
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      // Covers stray continuation bytes, C0 and C1 (overlong only), and F5 upwards.
      return {Fault::Start, i};
    }
    for (size_t k = 1; k <= need; ++k) {
      // Checked byte by byte, so a bad byte before the end wins: E2 28 is a Continuation fault, E2
      // 82 an End fault. Both report the lead's offset, not that of the offending byte.
      if (i + k >= size) return {Fault::End, i};
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xbf;
      if (next < min || next > max) return {Fault::Continuation, i};
    }
    i += need + 1;
  }
  return {};
}

std::optional<std::string> utf8_decode_error(std::string_view bytes) {
  const Scan scan = scan_utf8(bytes);
  if (scan.fault == Fault::None) return std::nullopt;
  return decode_failure(bytes, scan);
}

std::optional<size_t> utf8_error_position(std::string_view bytes) {
  const Scan scan = scan_utf8(bytes);
  if (scan.fault == Fault::None) return std::nullopt;
  return scan.position;
}

void require_utf8(std::string_view bytes) {
  if (auto error = utf8_decode_error(bytes)) throw core::ToolError(*error);
}

// `at` must be below text.size(). A CR LF pair counts as one boundary of 2 only when `at` is on
// the CR; on its LF the answer is 1.
size_t line_break_length(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  switch (c) {
    case '\n':
    case 0x0b:
    case 0x0c:
    case 0x1c:
    case 0x1d:
    case 0x1e:
      return 1;
    case '\r':
      return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    case 0xc2:  // U+0085
      // C2 also leads ordinary characters, such as C2 A9, so the second byte decides.
      return at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85 ? 2 : 0;
    case 0xe2:  // U+2028, U+2029
      return at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[at + 2]) == 0xa8 ||
                      static_cast<unsigned char>(text[at + 2]) == 0xa9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

std::string normalize_newlines(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a pair, so "a\r\n\rb" becomes "a\n\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string to_platform_newlines(std::string_view text) {
  if constexpr (!WINDOWS_PATHS) {
    return std::string(text);
  } else {
    return core::text::replace_all(text, "\n", "\r\n");
  }
}

std::string display_name(const std::filesystem::path& name) { return display_text(platform::files::utf8_path(name)); }

// The ASCII test comes first because it is cheap and settles plain names without the full
// validation.
std::string display_text(const std::string& name) {
  if (is_ascii(name) || core::text::is_valid_utf8(name)) return name;
  return core::text::sanitize(name);
}

}  // namespace kivo::tools
