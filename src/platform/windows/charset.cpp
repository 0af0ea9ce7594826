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

#include "platform/charset.hpp"
#include "platform/windows/code_page.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// A code point that is a character (not a surrogate, at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  const auto value = static_cast<uint32_t>(code_point);
  if (value < 0x80) {
    put(value);
  } else if (value < 0x800) {
    put(0xC0 | (value >> 6));
    put(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    put(0xE0 | (value >> 12));
    put(0x80 | ((value >> 6) & 0x3F));
    put(0x80 | (value & 0x3F));
  } else {
    put(0xF0 | (value >> 18));
    put(0x80 | ((value >> 12) & 0x3F));
    put(0x80 | ((value >> 6) & 0x3F));
    put(0x80 | (value & 0x3F));
  }
}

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
  constexpr std::string_view kPrefix = "iso8859";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = key.substr(kPrefix.size());
  // "ISO_8859-1:1987" is part 1 of the 1987 edition.
  for (const std::string_view edition : {"1987", "1988", "1989", "1992", "1998", "1999", "2001"}) {
    if (digits.size() > edition.size() && digits.ends_with(edition)) digits.remove_suffix(edition.size());
  }
  constexpr struct {
    std::string_view part;
    unsigned code_page;
  } kParts[] = {{"1", 28591}, {"2", 28592}, {"3", 28593}, {"4", 28594},  {"5", 28595},  {"6", 28596},
                {"7", 28597}, {"8", 28598}, {"9", 28599}, {"13", 28603}, {"15", 28605}, {"11", 874}};
  for (const auto& entry : kParts)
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

// GB18030 where the system lacks its code page (Wine has none; Windows always has 54936): its one- and
// two-byte characters are GBK's (code page 936), its four-byte ones follow from the standard's table.
// The runs of four-byte sequences for characters of the Basic Multilingual Plane that GBK lacks: each
// maps consecutive sequence numbers to consecutive code points {first number, first code point, count}.
struct Gb18030Run {
  uint32_t index;
  uint32_t code_point;
  uint32_t count;
};
constexpr Gb18030Run GB18030_RUNS[] = {
    {0, 0x0080, 36},       {36, 0x00A5, 2},      {38, 0x00A9, 7},        {45, 0x00B2, 5},      {50, 0x00B8, 31},
    {81, 0x00D8, 8},       {89, 0x00E2, 6},      {95, 0x00EB, 1},        {96, 0x00EE, 4},      {100, 0x00F4, 3},
    {103, 0x00F8, 1},      {104, 0x00FB, 1},     {105, 0x00FD, 4},       {109, 0x0102, 17},    {126, 0x0114, 7},
    {133, 0x011C, 15},     {148, 0x012C, 24},    {172, 0x0145, 3},       {175, 0x0149, 4},     {179, 0x014E, 29},
    {208, 0x016C, 98},     {306, 0x01CF, 1},     {307, 0x01D1, 1},       {308, 0x01D3, 1},     {309, 0x01D5, 1},
    {310, 0x01D7, 1},      {311, 0x01D9, 1},     {312, 0x01DB, 1},       {313, 0x01DD, 28},    {341, 0x01FA, 87},
    {428, 0x0252, 15},     {443, 0x0262, 101},   {544, 0x02C8, 1},       {545, 0x02CC, 13},    {558, 0x02DA, 183},
    {741, 0x03A2, 1},      {742, 0x03AA, 7},     {749, 0x03C2, 1},       {750, 0x03CA, 55},    {805, 0x0402, 14},
    {819, 0x0450, 1},      {820, 0x0452, 7102},  {7922, 0x2011, 2},      {7924, 0x2017, 1},    {7925, 0x201A, 2},
    {7927, 0x201E, 7},     {7934, 0x2027, 9},    {7943, 0x2031, 1},      {7944, 0x2034, 1},    {7945, 0x2036, 5},
    {7950, 0x203C, 112},   {8062, 0x20AD, 86},   {8148, 0x2104, 1},      {8149, 0x2106, 3},    {8152, 0x210A, 12},
    {8164, 0x2117, 10},    {8174, 0x2122, 62},   {8236, 0x216C, 4},      {8240, 0x217A, 22},   {8262, 0x2194, 2},
    {8264, 0x219A, 110},   {8374, 0x2209, 6},    {8380, 0x2210, 1},      {8381, 0x2212, 3},    {8384, 0x2216, 4},
    {8388, 0x221B, 2},     {8390, 0x2221, 2},    {8392, 0x2224, 1},      {8393, 0x2226, 1},    {8394, 0x222C, 2},
    {8396, 0x222F, 5},     {8401, 0x2238, 5},    {8406, 0x223E, 10},     {8416, 0x2249, 3},    {8419, 0x224D, 5},
    {8424, 0x2253, 13},    {8437, 0x2262, 2},    {8439, 0x2268, 6},      {8445, 0x2270, 37},   {8482, 0x2296, 3},
    {8485, 0x229A, 11},    {8496, 0x22A6, 25},   {8521, 0x22C0, 82},     {8603, 0x2313, 333},  {8936, 0x246A, 10},
    {8946, 0x249C, 100},   {9046, 0x254C, 4},    {9050, 0x2574, 13},     {9063, 0x2590, 3},    {9066, 0x2596, 10},
    {9076, 0x25A2, 16},    {9092, 0x25B4, 8},    {9100, 0x25BE, 8},      {9108, 0x25C8, 3},    {9111, 0x25CC, 2},
    {9113, 0x25D0, 18},    {9131, 0x25E6, 31},   {9162, 0x2607, 2},      {9164, 0x260A, 54},   {9218, 0x2641, 1},
    {9219, 0x2643, 2110},  {11329, 0x2E82, 2},   {11331, 0x2E85, 3},     {11334, 0x2E89, 2},   {11336, 0x2E8D, 10},
    {11346, 0x2E98, 15},   {11361, 0x2EA8, 2},   {11363, 0x2EAB, 3},     {11366, 0x2EAF, 4},   {11370, 0x2EB4, 2},
    {11372, 0x2EB8, 3},    {11375, 0x2EBC, 14},  {11389, 0x2ECB, 293},   {11682, 0x2FFC, 4},   {11686, 0x3004, 1},
    {11687, 0x3018, 5},    {11692, 0x301F, 2},   {11694, 0x302A, 20},    {11714, 0x303F, 2},   {11716, 0x3094, 7},
    {11723, 0x309F, 2},    {11725, 0x30F7, 5},   {11730, 0x30FF, 6},     {11736, 0x312A, 246}, {11982, 0x322A, 7},
    {11989, 0x3232, 113},  {12102, 0x32A4, 234}, {12336, 0x3390, 12},    {12348, 0x339F, 2},   {12350, 0x33A2, 34},
    {12384, 0x33C5, 9},    {12393, 0x33CF, 2},   {12395, 0x33D3, 2},     {12397, 0x33D6, 113}, {12510, 0x3448, 43},
    {12553, 0x3474, 298},  {12851, 0x359F, 111}, {12962, 0x360F, 11},    {12973, 0x361B, 765}, {13738, 0x3919, 85},
    {13823, 0x396F, 96},   {13919, 0x39D1, 14},  {13933, 0x39E0, 147},   {14080, 0x3A74, 218}, {14298, 0x3B4F, 287},
    {14585, 0x3C6F, 113},  {14698, 0x3CE1, 885}, {15583, 0x4057, 264},   {15847, 0x4160, 471}, {16318, 0x4338, 116},
    {16434, 0x43AD, 4},    {16438, 0x43B2, 43},  {16481, 0x43DE, 248},   {16729, 0x44D7, 373}, {17102, 0x464D, 20},
    {17122, 0x4662, 193},  {17315, 0x4724, 5},   {17320, 0x472A, 82},    {17402, 0x477D, 16},  {17418, 0x478E, 441},
    {17859, 0x4948, 50},   {17909, 0x497B, 2},   {17911, 0x497E, 4},     {17915, 0x4984, 1},   {17916, 0x4987, 20},
    {17936, 0x499C, 3},    {17939, 0x49A0, 22},  {17961, 0x49B8, 703},   {18664, 0x4C78, 39},  {18703, 0x4CA4, 111},
    {18814, 0x4D1A, 148},  {18962, 0x4DAF, 81},  {19043, 0x9FA6, 14426}, {33469, 0xE76C, 1},   {33470, 0xE7C8, 1},
    {33471, 0xE7E7, 13},   {33484, 0xE815, 1},   {33485, 0xE819, 5},     {33490, 0xE81F, 7},   {33497, 0xE827, 4},
    {33501, 0xE82D, 4},    {33505, 0xE833, 8},   {33513, 0xE83C, 7},     {33520, 0xE844, 16},  {33536, 0xE856, 14},
    {33550, 0xE865, 4295}, {37845, 0xF92D, 76},  {37921, 0xF97A, 27},    {37948, 0xF996, 81},  {38029, 0xF9E8, 9},
    {38038, 0xF9F2, 26},   {38064, 0xFA10, 1},   {38065, 0xFA12, 1},     {38066, 0xFA15, 3},   {38069, 0xFA19, 6},
    {38075, 0xFA22, 1},    {38076, 0xFA25, 2},   {38078, 0xFA2A, 1030},  {39108, 0xFE32, 1},   {39109, 0xFE45, 4},
    {39113, 0xFE53, 1},    {39114, 0xFE58, 1},   {39115, 0xFE67, 1},     {39116, 0xFE6C, 149}, {39265, 0xFF5F, 129},
    {39394, 0xFFE6, 26}};

// The character of a four-byte sequence (b0 81-FE, b1 30-39, b2 81-FE, b3 30-39), if it has one.
std::optional<char32_t> gb18030_four_byte(std::string_view sequence) {
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(sequence[i])); };
  const uint32_t number = (((byte(0) - 0x81) * 10 + (byte(1) - 0x30)) * 126 + (byte(2) - 0x81)) * 10 + (byte(3) - 0x30);
  constexpr uint32_t kFirstSupplementary = (0x90 - 0x81) * 12600;  // 90 30 81 30 is U+10000
  if (number >= kFirstSupplementary) {
    const uint32_t code_point = 0x10000 + (number - kFirstSupplementary);
    if (code_point > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(code_point);
  }
  for (const Gb18030Run& run : GB18030_RUNS) {
    if (number >= run.index && number < run.index + run.count)
      return static_cast<char32_t>(run.code_point + number - run.index);
  }
  return std::nullopt;
}

void append_gb18030(std::string_view bytes, std::string& out) {
  size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    const auto first = static_cast<unsigned char>(rest[0]);
    if (first < 0x80) {
      out.push_back(rest[0]);
      ++at;
      continue;
    }
    if (rest.size() >= 4 && in_range(rest[0], 0x81, 0xFE) && in_range(rest[1], 0x30, 0x39) &&
        in_range(rest[2], 0x81, 0xFE) && in_range(rest[3], 0x30, 0x39)) {
      const std::optional<char32_t> character = gb18030_four_byte(rest.substr(0, 4));
      if (character) {
        append_utf8(out, *character);
      } else {
        out += REPLACEMENT;
      }
      at += 4;
      continue;
    }
    if (rest.starts_with("\xA2\xE3")) {  // the euro sign, which GBK has at 80 instead
      out += "\xE2\x82\xAC";
      at += 2;
      continue;
    }
    if (rest.size() >= 2 && !in_range(rest[1], 0x30, 0x39)) {
      if (const auto wide = strict_wide(936, MB_ERR_INVALID_CHARS, rest.substr(0, 2))) {
        out += narrow(*wide);
        at += 2;
        continue;
      }
    }
    out += REPLACEMENT;
    if (rest.size() < 4 && cut_off(54936, rest)) break;
    ++at;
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
      append_utf8(out, static_cast<char32_t>(value));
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
  if (code_page == 54936u && !IsValidCodePage(54936) && IsValidCodePage(936)) {
    append_gb18030(bytes, out);
    return true;
  }
  return code_page && append_code_page_as_utf8(*code_page, bytes, out);
}

}  // namespace kivo::platform
