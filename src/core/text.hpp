#pragma once
// UTF-8 text helpers. Every length, cut and index counts code points, never bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::core::text {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes to code points; malformed bytes become U+FFFD (one per maximal bad sequence, like Python's
// "replace" error handler).
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_code_point(std::string& out, char32_t cp);

// Replaces malformed sequences by U+FFFD so that the result is valid UTF-8.
std::string sanitize(std::string_view s);

size_t length(std::string_view s);
// The first `n` code points.
std::string cut(std::string_view s, size_t n);
// `count` code points from code point index `start` (clamped to the text).
std::string substr(std::string_view s, size_t start, size_t count = std::string::npos);
// Byte offset of code point index `index` (the size when past the end).
size_t byte_offset(std::string_view s, size_t index);

// Unicode white space as Python's str.isspace understands it.
bool is_space(char32_t cp);
bool is_alpha(char32_t cp);
bool is_digit(char32_t cp);  // decimal digits of any script (category Nd)
bool is_alnum(char32_t cp);  // letters, digits and other numbers, like str.isalnum

// Removes Unicode white space at both ends (like str.strip()).
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
// Full case folding (like str.casefold()).
std::string casefold(std::string_view s);
// ASCII-only lower case, for protocol words and header names.
std::string ascii_lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, char separator);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Parses a decimal whole number the way Python's int(text) does: surrounding white space allowed, an
// optional sign, digits with single underscores between them. Throws InvalidInput with Python's message
// "invalid literal for int() with base 10: '…'" otherwise.
long long parse_int(std::string_view s);

// Python's repr() of a text: quoted (single quotes unless only the single quote occurs), with the
// backslash escapes Python uses for unprintable characters. Malformed bytes count as U+FFFD.
std::string python_repr(std::string_view s);

}  // namespace kivo::core::text
