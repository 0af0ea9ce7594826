/*
 * Handles UTF-8 text by code point, following Python's rules for spaces, repr and integers.
 * Decoding goes through next_code_point, which moves a byte index forward and turns malformed
 * input into U+FFFD, so counting, cutting, trimming and decoding agree on where characters begin.
 * Encoding goes through append_code_point, which writes valid UTF-8 only. Character classes come
 * from utf8proc's Unicode categories. The functions keep no state between calls, and indexes and
 * counts given to cut and substr are code points, not bytes.
 */
#include "core/text.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <limits>

#include "core/errors.hpp"

namespace kivo::core::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `i`. On malformed input returns REPLACEMENT and advances over the maximal
// subpart of a valid sequence (at least one byte), which is how Python's "replace" handler counts.
char32_t next_code_point(std::string_view s, size_t& i) {
  // Precondition: i < s.size(), as the lead byte is read unchecked; the callers' loops ensure it.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t need;
  char32_t cp;
  // Range allowed for the second byte. Some leads narrow it: E0 and F0 to refuse overlong forms,
  // ED to refuse surrogates (ED A0 80 would be U+D800), F4 to stay within U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above can start no sequence, so one byte is
    // consumed.
    ++i;
    return REPLACEMENT;
  }
  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return REPLACEMENT;
    }
    unsigned char c = byte(k);
    unsigned char lo = n == 0 ? low : 0x80;
    unsigned char hi = n == 0 ? high : 0xBF;
    // The offending byte is not consumed, as it may start the next character: E2 82 41 gives one
    // U+FFFD for the first two bytes, then "A".
    if (c < lo || c > hi) {
      i = k;
      return REPLACEMENT;
    }
    // Each continuation byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60.
    cp = (cp << 6) | (c & 0x3F);
  }
  i = k;
  return cp;
}

utf8proc_category_t category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

// Value of a decimal digit of any script: Unicode keeps each script's digits 0-9 contiguous, so the
// distance to the start of the run of Nd characters gives the value.
int decimal_value(char32_t cp) {
  // Callers pass only characters for which is_digit holds. U+0663 walks back to U+0660 and gives
  // 3.
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  char32_t start = cp;
  while (start > 0 && category(start - 1) == UTF8PROC_CATEGORY_ND) --start;
  // Several digit sets can adjoin, as the mathematical digits from U+1D7CE do: U+1D7D8 is 10 from
  // the start and gives 0.
  return static_cast<int>((cp - start) % 10);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t before = i;
    char32_t cp = next_code_point(s, i);
    // Length alone cannot decide: a four-byte sequence cut short after three bytes also advances
    // by three.
    if (cp == REPLACEMENT) {
      // A literal U+FFFD is three bytes EF BF BD; anything else that decoded to it was malformed.
      if (i - before != 3 || s.substr(before, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound, since each code point consumes at least one byte.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

void append_code_point(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the output
  // valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Four, six and six bits: U+4F60 becomes E4 BD A0.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_code_point(out, cp);
  return out;
}

// Valid text is copied unchanged; otherwise the round trip puts U+FFFD for each malformed part, so
// the result is always valid UTF-8.
std::string sanitize(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return encode(decode(s));
}

size_t length(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

// Byte position of code point `index`. An index past the end gives s.size(), so cut and substr can
// pass the result to string_view::substr without it throwing.
size_t byte_offset(std::string_view s, size_t index) {
  size_t i = 0;
  for (size_t n = 0; n < index && i < s.size(); ++n) next_code_point(s, i);
  return i;
}

std::string cut(std::string_view s, size_t n) { return std::string(s.substr(0, byte_offset(s, n))); }

std::string substr(std::string_view s, size_t start, size_t count) {
  // The count is measured from here, not from the start of s: "héllo" with 1 and 3 begins at byte
  // 1 and takes four bytes, "éll".
  size_t begin = byte_offset(s, start);
  std::string_view rest = s.substr(begin);
  if (count == std::string::npos) return std::string(rest);
  return std::string(rest.substr(0, byte_offset(rest, count)));
}

bool is_space(char32_t cp) {
  // These are control characters by category, so the separator test below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  if (cp > 0x10FFFF) return false;
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

bool is_alpha(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

// Decimal digits only: "²" is a number of another category, which is_alnum accepts but parse_int
// must not.
bool is_digit(char32_t cp) { return cp <= 0x10FFFF && category(cp) == UTF8PROC_CATEGORY_ND; }

bool is_alnum(char32_t cp) {
  if (is_alpha(cp)) return true;
  if (cp > 0x10FFFF) return false;
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

std::string trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Advanced on a copy, so that i still points at the first non-space character when the loop
    // ends.
    size_t next = i;
    if (!is_space(next_code_point(s, next))) break;
    i = next;
  }
  return std::string(s.substr(i));
}

std::string trim_right(std::string_view s) {
  // Walk forward and remember where the last non-space code point ended: malformed bytes make a
  // backward walk ambiguous.
  size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t cp = next_code_point(s, i);
    if (!is_space(cp)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) { return trim_right(trim_left(s)); }

std::string casefold(std::string_view s) {
  // utf8proc_map refuses invalid UTF-8, so malformed bytes are replaced first. Folding can change
  // the length: "ß" becomes "ss".
  std::string clean = sanitize(s);
  utf8proc_uint8_t* result = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                                    static_cast<utf8proc_ssize_t>(clean.size()), &result, UTF8PROC_CASEFOLD);
  // On failure the sanitized text comes back unfolded instead of an exception.
  if (n < 0) {
    std::free(result);
    return clean;
  }
  // utf8proc allocates the result with malloc: copy it, then release it with free.
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
  std::free(result);
  return out;
}

// Bytes of multi-byte characters lie outside A-Z, so non-ASCII text stays as it is and the length
// does not change.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Empty parts are kept: "a,,b" gives "a", "", "b", and empty text gives one empty part, so join
// with the same separator restores the input.
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // Empty text is found at every position without moving start, so the loop below would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // Continues after the matched text in s, so inserted text is never searched: "aa" to "b" in
    // "aaa" gives "ba".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string python_repr(std::string_view s) {
  std::u32string cps = decode(s);
  bool has_single = false, has_double = false;
  for (char32_t cp : cps) {
    has_single = has_single || cp == '\'';
    has_double = has_double || cp == '"';
  }
  // Single quotes unless the text holds a single quote and no double one; with both, the single
  // ones are escaped below.
  char32_t quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, static_cast<char>(quote));
  static constexpr char HEX[] = "0123456789abcdef";
  const auto hex_escape = [&](char prefix, char32_t cp, int digits) {
    out.push_back('\\');
    out.push_back(prefix);
    // Highest nibble first: U+001B with two digits writes 1, then b, giving \x1b.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(cp >> shift) & 0xF]);
  };
  for (char32_t cp : cps) {
    if (cp == quote || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      hex_escape('x', cp, 2);
    } else if (cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else {
      // Python prints every character except the categories it counts as unprintable.
      auto c = category(cp);
      bool printable = !(c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_CS ||
                         c == UTF8PROC_CATEGORY_CO || c == UTF8PROC_CATEGORY_CN || c == UTF8PROC_CATEGORY_ZL ||
                         c == UTF8PROC_CATEGORY_ZP || c == UTF8PROC_CATEGORY_ZS);
      if (printable) {
        append_code_point(out, cp);
      } else if (cp < 0x100) {
        hex_escape('x', cp, 2);
      } else if (cp < 0x10000) {
        hex_escape('u', cp, 4);
      } else {
        hex_escape('U', cp, 8);
      }
    }
  }
  out.push_back(static_cast<char>(quote));
  return out;
}

// Accepts surrounding spaces, one sign, decimal digits of any script and single underscores
// between digits, as Python's int() does; anything else, or a value outside long long, throws
// InvalidInput.
long long parse_int(std::string_view s) {
  const auto fail = [&]() -> long long {
    // Python cuts the quoted text to 200 characters in this message.
    throw InvalidInput("invalid literal for int() with base 10: " + cut(python_repr(s), 200));
  };
  std::u32string cps = decode(s);
  size_t i = 0, end = cps.size();
  while (i < end && is_space(cps[i])) ++i;
  while (end > i && is_space(cps[end - 1])) --end;
  bool negative = false;
  if (i < end && (cps[i] == '+' || cps[i] == '-')) {
    negative = cps[i] == '-';
    ++i;
  }
  // Empty text, spaces alone or a bare sign.
  if (i == end) return fail();
  // Accumulate as a negative number so that the most negative value fits.
  long long value = 0;
  bool previous_digit = false;
  constexpr long long MIN = std::numeric_limits<long long>::min();
  for (; i < end; ++i) {
    char32_t cp = cps[i];
    if (cp == '_') {
      // An underscore needs a digit just before it, which refuses "_1" and "1__0"; the check after
      // the loop refuses "1_".
      if (!previous_digit) return fail();
      previous_digit = false;
      continue;
    }
    if (!is_digit(cp)) return fail();
    int digit = decimal_value(cp);
    // Tests before multiplying, as signed overflow is undefined. Division cuts toward zero, so the
    // bound is exact: with value -922337203685477580 a digit 8 passes and reaches MIN, while a
    // digit 9 gives the bound -922337203685477579 and fails.
    if (value < (MIN + digit) / 10) return fail();
    value = value * 10 - digit;
    previous_digit = true;
  }
  if (!previous_digit) return fail();
  if (!negative) {
    // 9223372036854775808 without a minus sign ends up here: its positive form does not fit, and
    // negating MIN would overflow.
    if (value == MIN) return fail();
    value = -value;
  }
  return value;
}

}  // namespace kivo::core::text
