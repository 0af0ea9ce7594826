// RFC 2047 header decoding and header-block parsing for the summaries of list_emails.
#include <optional>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"
#include "platform/charset.hpp"

namespace kivo::mail {
namespace detail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Labels that mail in the wild uses for a superset: text marked gb2312 routinely holds GBK characters.
std::string charset_name(std::string_view charset) {
  const std::string name = core::text::ascii_lower(charset.substr(0, charset.find('*')));  // RFC 2231 language
  if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "cp936" || name == "euc-cn") return "GB18030";
  return name;
}

std::string q_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct EncodedWord {
  size_t begin = 0;
  size_t end = 0;  // one past "?="
  std::string charset;
  char encoding = 'B';
  std::string_view payload;
};

// The next encoded word at or after `from`: "=?charset?B|Q?text?=", the text without '?' or blanks.
std::optional<EncodedWord> next_word(std::string_view value, size_t from) {
  // The first "?=" at or after the last candidate's text; it stays the first for any later candidate whose
  // text begins before it, so a header full of "=?" is not searched to its end once per candidate.
  size_t known_close = std::string_view::npos;
  size_t known_from = 0;
  for (size_t start = value.find("=?", from); start != std::string_view::npos; start = value.find("=?", start + 1)) {
    const size_t q1 = value.find('?', start + 2);
    if (q1 == std::string_view::npos) return std::nullopt;
    if (q1 + 2 >= value.size() || value[q1 + 2] != '?') continue;
    const char encoding = static_cast<char>(value[q1 + 1] & ~0x20);
    if (encoding != 'B' && encoding != 'Q') continue;
    const std::string_view charset = value.substr(start + 2, q1 - start - 2);
    if (charset.empty() || charset.find_first_of(" \t\r\n") != std::string_view::npos) continue;
    const size_t text_begin = q1 + 3;
    if (known_close == std::string_view::npos || text_begin < known_from || text_begin > known_close) {
      known_close = value.find("?=", text_begin);
      known_from = text_begin;
    }
    const size_t close = known_close;
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view payload = value.substr(text_begin, close - text_begin);
    if (payload.find_first_of(" \t\r\n?") != std::string_view::npos) continue;
    return EncodedWord{start, close + 2, std::string(charset), encoding, payload};
  }
  return std::nullopt;
}

// The word decoded to UTF-8, or nullopt when it cannot be (bad base64, unknown character set): the
// caller then keeps the word's own text, so nothing is lost.
std::optional<std::string> decode_word(const EncodedWord& word) {
  if (word.encoding == 'B' &&
      word.payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
          std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = word.encoding == 'B' ? core::base64::decode_lenient(word.payload)
                                                                : std::optional<std::string>(q_decode(word.payload));
  if (!bytes) return std::nullopt;
  std::string out;
  if (!convert_to_utf8(*bytes, word.charset, out)) return std::nullopt;
  return out;
}

// Plain text of the header: folding removed, any other line break a blank, bad UTF-8 replaced.
std::string plain(std::string_view part) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < part.size() && part[i + 1] == '\n') ++i;
      const bool folded = i + 1 < part.size() && (part[i + 1] == ' ' || part[i + 1] == '\t');
      if (!folded) out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  return core::text::sanitize(out);
}

}  // namespace

bool convert_to_utf8(std::string_view bytes, std::string_view charset, std::string& out) {
  const std::string name = charset_name(charset);
  if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") {
    out += core::text::sanitize(bytes);
    return true;
  }
  return platform::append_as_utf8(bytes, name, out);
}

bool has_control_character(std::string_view text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::map<std::string, std::string> parse_header_fields(std::string_view block) {
  std::map<std::string, std::string> fields;
  std::string name;
  std::string value;
  const auto finish = [&] {
    if (!name.empty()) {
      while (!value.empty() && is_blank(value.back())) value.pop_back();
      fields.emplace(core::text::ascii_lower(name), value);  // emplace keeps the first occurrence
    }
    name.clear();
    value.clear();
  };
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header block
    if (line.front() == ' ' || line.front() == '\t') {
      if (!name.empty()) value.append(line);  // folding: the line break goes, the blank stays
      continue;
    }
    finish();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    name = std::string(line.substr(0, colon));
    while (!name.empty() && is_blank(name.back())) name.pop_back();
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    value = std::string(line.substr(start));
  }
  finish();
  return fields;
}

}  // namespace detail

std::string decode_text(std::string_view value) {
  std::string out;
  size_t pos = 0;
  bool after_word = false;
  while (pos < value.size()) {
    const std::optional<detail::EncodedWord> word = detail::next_word(value, pos);
    const size_t plain_end = word ? word->begin : value.size();
    const std::string_view between = value.substr(pos, plain_end - pos);
    const bool only_blanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    // Blanks between two encoded words only separate them; they are not part of the text.
    if (!(word && after_word && only_blanks)) out += detail::plain(between);
    if (!word) break;
    const std::optional<std::string> decoded = detail::decode_word(*word);
    out += decoded ? *decoded : detail::plain(value.substr(word->begin, word->end - word->begin));
    after_word = decoded.has_value();
    pos = word->end;
  }
  return out;
}

}  // namespace kivo::mail
