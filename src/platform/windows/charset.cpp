// Character sets through the system's code pages (MultiByteToWideChar), found by their MIME names and
// common aliases; UTF-16 and UTF-32, which MultiByteToWideChar does not read, are decoded here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "platform/charset.hpp"
#include "platform/windows/code_page.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The name without case and punctuation: "ISO_8859-1", "iso-8859-1" and "ISO8859-1" are one key.
std::string key_of(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) key.push_back(c);
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return key;
}

struct Alias {
  std::string_view key;
  unsigned code_page;
};

// EUC-KR is read as its superset, Windows' code page 949 (as mail readers do): it also holds the
// characters Korean mail marked EUC-KR carries from that superset. Big5-HKSCS has no code page of its
// own; 950 reads all but the Hong Kong additions.
constexpr Alias ALIASES[] = {
    {"gb18030", 54936},     {"gbk", 936},         {"cp936", 936},         {"ms936", 936},       {"windows936", 936},
    {"gb2312", 936},        {"csgb2312", 936},    {"gb231280", 936},      {"euccn", 936},       {"xgbk", 936},
    {"chinese", 936},       {"hzgb2312", 52936},  {"big5", 950},          {"csbig5", 950},      {"xxbig5", 950},
    {"cp950", 950},         {"big5hkscs", 950},   {"shiftjis", 932},      {"sjis", 932},        {"xsjis", 932},
    {"mskanji", 932},       {"csshiftjis", 932},  {"windows31j", 932},    {"cp932", 932},       {"eucjp", 20932},
    {"xeucjp", 20932},      {"iso2022jp", 50220}, {"csiso2022jp", 50220}, {"euckr", 949},       {"cseuckr", 949},
    {"cp949", 949},         {"uhc", 949},         {"windows949", 949},    {"ksc56011987", 949}, {"ksc5601", 949},
    {"csksc56011987", 949}, {"korean", 949},      {"iso2022kr", 50225},   {"latin1", 28591},    {"l1", 28591},
    {"cp819", 28591},       {"ibm819", 28591},    {"csisolatin1", 28591}, {"latin2", 28592},    {"l2", 28592},
    {"latin3", 28593},      {"l3", 28593},        {"latin4", 28594},      {"l4", 28594},        {"cyrillic", 28595},
    {"arabic", 28596},      {"greek", 28597},     {"hebrew", 28598},      {"iso88598i", 38598}, {"latin5", 28599},
    {"l5", 28599},          {"latin7", 28603},    {"latin9", 28605},      {"koi8r", 20866},     {"cskoi8r", 20866},
    {"koi8u", 21866},       {"ibm866", 866},      {"cp866", 866},         {"ibm437", 437},      {"cp437", 437},
    {"ibm850", 850},        {"cp850", 850},       {"ibm852", 852},        {"cp852", 852},       {"tis620", 874},
    {"windows874", 874},    {"cp874", 874},       {"iso885911", 874},     {"macintosh", 10000}, {"mac", 10000},
    {"xmacroman", 10000},   {"usascii", 20127},   {"ascii", 20127},       {"utf8", CP_UTF8},    {"utf7", CP_UTF7},
};

// ISO 8859 parts that have a code page, by part number.
std::optional<unsigned> iso_8859_part(std::string_view key) {
  constexpr std::string_view prefix = "iso8859";
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view digits = key.substr(prefix.size());
  // "ISO_8859-1:1987" is part 1 of the 1987 edition.
  for (const std::string_view edition : {"1987", "1988", "1989", "1992", "1998", "1999", "2001"}) {
    if (digits.size() > edition.size() && digits.ends_with(edition)) digits.remove_suffix(edition.size());
  }
  constexpr struct {
    std::string_view part;
    unsigned code_page;
  } parts[] = {{"1", 28591}, {"2", 28592}, {"3", 28593}, {"4", 28594},  {"5", 28595},  {"6", 28596},
               {"7", 28597}, {"8", 28598}, {"9", 28599}, {"13", 28603}, {"15", 28605}, {"11", 874}};
  for (const auto& entry : parts)
    if (digits == entry.part) return entry.code_page;
  return std::nullopt;
}

// "windows-1252", "cp1252", "x-cp1252".
std::optional<unsigned> windows_code_page(std::string_view key) {
  for (const std::string_view prefix : {"windows", "xcp", "cp", "mscp"}) {
    if (!key.starts_with(prefix)) continue;
    const std::string_view number = key.substr(prefix.size());
    if (number.size() == 4 && number >= "1250" && number <= "1258") {
      return 1250u + static_cast<unsigned>(number[3] - '0');
    }
  }
  return std::nullopt;
}

std::optional<unsigned> code_page_of(std::string_view key) {
  for (const Alias& alias : ALIASES)
    if (alias.key == key) return alias.code_page;
  if (auto part = iso_8859_part(key)) return part;
  return windows_code_page(key);
}

// Code pages whose conversion takes no flags, so it cannot report bad bytes (stateful encodings).
bool takes_no_flags(unsigned code_page) {
  return (code_page >= 50220 && code_page <= 50229) || code_page == 52936 ||
         (code_page >= 57002 && code_page <= 57011) || code_page == CP_UTF7 || code_page == 42;
}

// The UTF-16 of `bytes` when every byte is part of a valid character, else nothing.
std::optional<std::wstring> strict_wide(unsigned code_page, DWORD flags, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size) != size)
    return std::nullopt;
  return wide;
}

bool in_range(char c, unsigned char low, unsigned char high) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= low && byte <= high;
}

// Whether `rest`, the bytes left at the end of the text, is the beginning of a character that more
// bytes would have completed (iconv's "incomplete sequence"), not a bad byte followed by others.
bool cut_off(unsigned code_page, std::string_view rest) {
  const auto all_after_first = [&](unsigned char low, unsigned char high) {
    return std::all_of(rest.begin() + 1, rest.end(), [&](char c) { return in_range(c, low, high); });
  };
  switch (code_page) {
    case 54936:  // two bytes, or four: 81-FE 30-39 81-FE 30-39
      return rest.size() < 4 && in_range(rest[0], 0x81, 0xFE) && (rest.size() < 2 || in_range(rest[1], 0x30, 0x39)) &&
             (rest.size() < 3 || in_range(rest[2], 0x81, 0xFE));
    case CP_UTF8: {
      const auto lead = static_cast<unsigned char>(rest[0]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      return in_range(rest[0], 0xC2, 0xF4) && rest.size() < length && all_after_first(0x80, 0xBF);
    }
    case 20932:  // two bytes, or three after 8F
      return (rest.size() == 1 && (in_range(rest[0], 0xA1, 0xFE) || in_range(rest[0], 0x8E, 0x8F))) ||
             (rest.size() == 2 && in_range(rest[0], 0x8F, 0x8F) && in_range(rest[1], 0xA1, 0xFE));
    default:
      return rest.size() == 1 && IsDBCSLeadByteEx(code_page, static_cast<BYTE>(rest[0]));
  }
}

// UTF-16 or UTF-32 in either byte order; a unit that is no character (a lone surrogate, a value past
// U+10FFFF) becomes U+FFFD, as does a unit cut off at the end.
void append_utf16_or_32(std::string_view bytes, size_t unit, bool big_endian, std::string& out) {
  const auto read = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < unit; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : unit - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  size_t at = 0;
  while (at + unit <= bytes.size()) {
    uint32_t value = read(at);
    at += unit;
    if (unit == 2 && value >= 0xD800 && value <= 0xDBFF && at + 2 <= bytes.size()) {
      const uint32_t low = read(at);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at += 2;
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      out += REPLACEMENT;
    } else {
      core::text::append_code_point(out, static_cast<char32_t>(value));
    }
  }
  if (at < bytes.size()) out += REPLACEMENT;
}

// "UTF-16" and "UTF-32" without a byte-order mark are read little-endian, as glibc's iconv reads them on
// these processors and as Windows writes them; a mark is taken away.
bool append_unicode(std::string_view key, std::string_view bytes, std::string& out) {
  size_t unit = 0;
  if (key.starts_with("utf16")) unit = 2;
  if (key.starts_with("utf32")) unit = 4;
  if (unit == 0) return false;
  const std::string_view order = key.substr(5);
  if (order == "le" || order == "be") {
    append_utf16_or_32(bytes, unit, order == "be", out);
    return true;
  }
  if (!order.empty()) return false;
  const std::string_view little_mark = unit == 2 ? std::string_view("\xFF\xFE") : std::string_view("\xFF\xFE\0\0", 4);
  const std::string_view big_mark = unit == 2 ? std::string_view("\xFE\xFF") : std::string_view("\0\0\xFE\xFF", 4);
  bool big_endian = false;
  if (bytes.starts_with(little_mark)) {
    bytes.remove_prefix(unit);
  } else if (bytes.starts_with(big_mark)) {
    big_endian = true;
    bytes.remove_prefix(unit);
  }
  append_utf16_or_32(bytes, unit, big_endian, out);
  return true;
}

}  // namespace

bool append_code_page_as_utf8(unsigned code_page, std::string_view bytes, std::string& out) {
  if (!IsValidCodePage(code_page)) return false;
  if (bytes.empty()) return true;
  if (takes_no_flags(code_page)) {
    const std::optional<std::wstring> wide = strict_wide(code_page, 0, bytes);
    out += wide ? narrow(*wide) : std::string(REPLACEMENT);
    return true;
  }
  if (const std::optional<std::wstring> wide = strict_wide(code_page, MB_ERR_INVALID_CHARS, bytes)) {
    out += narrow(*wide);
    return true;
  }
  // Some byte is bad: the text is read one character at a time, the shortest valid run of bytes each.
  CPINFOEXW info{};
  const size_t longest = GetCPInfoExW(code_page, 0, &info) ? std::clamp<size_t>(info.MaxCharSize, 1, 4) : size_t{4};
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    bool taken = false;
    for (size_t length = 1; length <= std::min(longest, left) && !taken; ++length) {
      if (const auto wide = strict_wide(code_page, MB_ERR_INVALID_CHARS, bytes.substr(at, length))) {
        out += narrow(*wide);
        at += length;
        taken = true;
      }
    }
    if (taken) continue;
    out += REPLACEMENT;
    if (left < longest && cut_off(code_page, bytes.substr(at))) break;
    ++at;
  }
  return true;
}

bool append_as_utf8(std::string_view bytes, std::string_view charset, std::string& out) {
  const std::string key = key_of(charset);
  if (key.empty()) return false;
  if (append_unicode(key, bytes, out)) return true;
  const std::optional<unsigned> code_page = code_page_of(key);
  return code_page && append_code_page_as_utf8(*code_page, bytes, out);
}

}  // namespace kivo::platform
