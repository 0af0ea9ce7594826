/*
 * Builds a whole mail message as one string: header lines, a blank line, then the body as 7bit
 * text or base64. An ASCII test picks the plain or encoded form of the subject and of display
 * names, and the body gets CRLF line ends before its encoding is chosen. The helpers share no
 * state and each returns a new value. Line breaks in addresses or the subject are not removed
 * here, so the caller must have dealt with them first.
 */
#include "mail/message_writer.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"

namespace kivo::mail::detail {
namespace {

constexpr size_t FOLD_AT = 76;
constexpr size_t WORD_BYTES = 45;  // raw bytes per encoded word: 60 base64 characters, 72 with its frame

bool is_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// "=?utf-8?b?…?=" words, cut between code points, separated by folding.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::string piece;
  // Closes the collected bytes as one word; an empty piece adds nothing, so the last call is
  // harmless for empty text.
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + core::base64::encode(piece) + "?=";
    piece.clear();
  };
  for (const char32_t cp : core::text::decode(text)) {
    std::string encoded;
    core::text::append_code_point(encoded, cp);
    // Tested before appending, so a code point is never split: 15 three-byte characters fill 45
    // bytes, and a 16th would make 48 and starts the next word.
    if (piece.size() + encoded.size() > WORD_BYTES) flush();
    piece += encoded;
  }
  flush();
  return out;
}

// Folds a long ASCII header value at blanks so no line runs far past FOLD_AT; unfolding restores it.
std::string folded(const std::string& name, std::string_view value) {
  std::string out;
  size_t line = name.size() + 2;
  size_t pos = 0;
  while (pos < value.size()) {
    // Searching from pos + 1 leaves the blank at the front of the next word; the break goes before
    // it, so the continuation line starts with the blank that folding requires.
    size_t next = value.find(' ', pos + 1);
    if (next == std::string_view::npos) next = value.size();
    const std::string_view word = value.substr(pos, next - pos);
    if (line + word.size() > FOLD_AT && !out.empty() && word.front() == ' ') {
      out += "\r\n";
      line = 0;
    }
    out += word;
    line += word.size();
    pos = next;
  }
  return out;
}

std::string header_text(const std::string& name, std::string_view value) {
  return is_ascii(value) ? folded(name, value) : encoded_words(value);
}

// An address entry: a display name outside ASCII is encoded, the address itself is left alone.
std::string address_text(const std::string& entry) {
  if (is_ascii(entry)) return entry;
  const size_t open = entry.rfind('<');
  // Without a name before '<' or a closing '>' there is nothing to encode separately, and the
  // entry goes out unchanged.
  if (open == std::string::npos || open == 0 || entry.back() != '>') return entry;
  const std::string name = core::text::trim(std::string_view(entry).substr(0, open));
  return encoded_words(name) + " " + entry.substr(open);
}

std::string address_list(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) {
    if (!out.empty()) out += ",\r\n ";
    out += address_text(entry);
  }
  return out;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool short_lines(std::string_view text) {
  size_t line = 0;
  for (const char c : text) {
    line = c == '\n' ? 0 : line + 1;
    // The CR is counted as well, so a CRLF line passes with at most 997 characters before it.
    if (line > 998) return false;
  }
  return true;
}

}  // namespace

std::string envelope_address(const std::string& entry) {
  // For "Bo <a@b>", '<' is at 3 and the size is 8, so 3 characters are taken from index 4.
  const size_t open = entry.rfind('<');
  if (open != std::string::npos && entry.back() == '>')
    return core::text::trim(entry.substr(open + 1, entry.size() - open - 2));
  return entry;
}

std::string write_message(const std::string& from, const std::vector<std::string>& to,
                          const std::vector<std::string>& cc, const std::string& subject, const std::string& body) {
  std::string message = "From: " + address_text(from) + "\r\n";
  message += "To: " + address_list(to) + "\r\n";
  if (!cc.empty()) message += "Cc: " + address_list(cc) + "\r\n";
  message += "Subject: " + header_text("Subject", subject) + "\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  // Line ends are settled first because the length test and both encodings must see the text that
  // is sent.
  const std::string text = crlf_lines(core::text::sanitize(body));
  if (is_ascii(text) && short_lines(text)) {
    message += "Content-Transfer-Encoding: 7bit\r\n\r\n" + text;
    if (!text.ends_with("\r\n")) message += "\r\n";
    return message;
  }
  message += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string encoded = core::base64::encode(text);
  // Base64 comes in groups of 4 and 76 is a multiple of 4, so no group is split across lines.
  for (size_t pos = 0; pos < encoded.size(); pos += FOLD_AT) message += encoded.substr(pos, FOLD_AT) + "\r\n";
  return message;
}

}  // namespace kivo::mail::detail
