#pragma once
// Pieces shared by the IMAP and SMTP halves of the mail area.
#include <map>
#include <string>
#include <string_view>

namespace kivo::mail::detail {

// Fields of a header block ("Name: value" lines, folded lines joined), by lower-case name; the first
// occurrence of a name wins.
std::map<std::string, std::string> parse_header_fields(std::string_view block);

// Converts bytes in `charset` to UTF-8, undecodable bytes as U+FFFD. False when the character set is unknown.
bool convert_to_utf8(std::string_view bytes, std::string_view charset, std::string& out);

// True when `text` holds CR, LF or another control character that must never reach a protocol line.
bool has_control_character(std::string_view text);

}  // namespace kivo::mail::detail
