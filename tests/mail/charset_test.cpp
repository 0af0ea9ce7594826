// The character sets mail headers name, read to UTF-8 by the system's converter (iconv on Linux, code
// pages on Windows): both must agree on known text and on what becomes of bad bytes.
#include <gtest/gtest.h>

#include "mail/mail.hpp"
#include "platform/charset.hpp"

namespace kivo::platform {
namespace {

using namespace std::string_literals;  // byte strings with NUL bytes inside

struct Case {
  const char* charset;
  std::string bytes;
  std::string expected;
};

std::string converted(const Case& c) {
  std::string out = "<";
  EXPECT_TRUE(append_as_utf8(c.bytes, c.charset, out)) << c.charset;
  return out;
}

TEST(Charset, KnownTextReadsTheSameOnEverySystem) {
  const Case cases[] = {
      {"GB18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"GB18030", "\x94\x39\xFC\x36", "😀"},  // four bytes, beyond the Basic Multilingual Plane
      {"gb18030", "\xA8\xA6", "é"},
      {"GB18030", "\x81\x30\x86\x38\xA2\xE3\x81\x34\xD6\x30\x84\x31\xA2\x34", "À€ᠠ￦"},  // four bytes in the BMP
      {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
      {"EUC-JP", "\xC6\xFC\xCB\xDC\xB8\xEC", "日本語"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
      {"ISO-8859-1", "caf\xE9", "café"},
      {"iso-8859-2", "\xB3", "ł"},
      {"ISO-8859-15", "\xA4", "€"},
      {"windows-1252", "\x80", "€"},
      {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"UTF-16LE", "\x2D\x4E", "中"},
      {"UTF-16BE", "\xD8\x3D\xDE\x00"s, "😀"},
      {"UTF-16", "\xFE\xFF\x4E\x2D", "中"},  // the byte-order mark tells the order and is dropped
      {"UTF-16", "\x2D\x4E", "中"},          // none: little-endian
      {"UTF-32BE", "\x00\x01\xF6\x00"s, "😀"},
      {"UTF-32", "\x2D\x4E\x00\x00"s, "中"},
      {"GBK", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c), "<" + c.expected) << c.charset;
}

TEST(Charset, BadBytesBecomeReplacementCharacters) {
  const Case cases[] = {
      // A lead byte whose second byte is no trail: that byte is replaced and reading goes on.
      {"GBK", std::string("\xD6\xD0\xD6 \xCE\xC4"), "中\xEF\xBF\xBD 文"},
      {"Shift_JIS", std::string("\x93\xFA\x93 x"), "日\xEF\xBF\xBD x"},
      // A character cut off at the end: one replacement.
      {"GB18030", "\xD6\xD0\xCE", "中\xEF\xBF\xBD"},
      {"GB18030", "\xD6\xD0\x81\x30\x81", "中\xEF\xBF\xBD"},
      {"Big5", "\xA4\xA4\xA4", "中\xEF\xBF\xBD"},
      {"EUC-KR", "\xC7\xD1\xB1", "한\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c), "<" + c.expected) << c.charset << " " << c.bytes;
}

TEST(Charset, UnknownSetLeavesTheOutputAlone) {
  std::string out = "kept";
  EXPECT_FALSE(append_as_utf8("abc", "x-no-such-charset", out));
  EXPECT_EQ(out, "kept");
}

// The decoder's own names: labels that mail marks gb2312 are read as their superset.
TEST(Charset, HeadersInTheCommonEastAsianSetsDecode) {
  EXPECT_EQ(mail::decode_text("=?GB2312?B?1tDOxA==?= =?gb2312?Q?=88=D2?="), "中文堃");  // 堃: GBK, not GB2312
  EXPECT_EQ(mail::decode_text("=?Shift_JIS?B?k/qWe4zq?="), "日本語");
  EXPECT_EQ(mail::decode_text("=?euc-kr?B?x9Gxub7u?="), "한국어");
  EXPECT_EQ(mail::decode_text("=?koi8-r?B?8NLJ18XU?="), "Привет");
}

}  // namespace
}  // namespace kivo::platform
