#include <gtest/gtest.h>

#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"

namespace kivo::mail {
namespace {

TEST(DecodeText, DecodesEncodedWordsAndKeepsPlainText) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Weekly report", "Weekly report"},
      {"=?GB2312?B?xOO6ww==?=", "你好"},                              // GB2312, base64
      {"=?gb2312?Q?=C4=E3=BA=C3?=", "你好"},                          // GB2312, quoted-printable
      {"=?UTF-8?Q?caf=C3=A9_au_lait?=", "café au lait"},              // "_" is a blank in Q
      {"=?utf-8?b?5rWL6K+V?= =?utf-8?b?6YKu5Lu2?=", "测试邮件"},      // blanks between words are dropped
      {"=?utf-8?b?5rWL6K+V?=\r\n =?utf-8?b?6YKu5Lu2?=", "测试邮件"},  // so is folding between them
      {"Re: =?utf-8?q?=E4=BC=9A=E8=AE=AE?= tomorrow", "Re: 会议 tomorrow"},
      {"=?ISO-8859-1?Q?Andr=E9?= <andre@example.test>", "André <andre@example.test>"},
      {"=?big5?B?pKSk5Q==?=", "中文"},
      {"=?utf-8*en?q?hi?=", "hi"},                             // RFC 2231 language tag
      {"=?x-unknown-set?q?abc?=", "=?x-unknown-set?q?abc?="},  // unknown: kept as written
      {"=?utf-8?b?@@@?=", "=?utf-8?b?@@@?="},                  // undecodable base64: kept
      {"=?utf-8?q?bad_=FF_byte?=", "bad \xEF\xBF\xBD byte"},   // bad bytes become U+FFFD
      {"=?gb2312?b?xOO6?=", "你\xEF\xBF\xBD"},                 // a sequence cut off at the end
      {"raw \xFF byte", "raw \xEF\xBF\xBD byte"},
      {"long subject\r\n continued", "long subject continued"},  // unfolded
      {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.value), c.expected) << c.value;
}

// A header of a million word beginnings without a word end used to be searched to its end once per
// beginning (hours for these 7 MB); now it is read in one pass and kept as written.
TEST(DecodeText, ManyWordBeginningsWithoutAnEndAreReadInOnePass) {
  std::string value;
  for (int i = 0; i < 1000000; ++i) value += "=?x?Q? ";
  value += "?=";
  EXPECT_EQ(decode_text(value), value);
  // A word after the beginnings still decodes.
  EXPECT_EQ(decode_text("=?x?Q? =?x?Q? =?utf-8?q?ok?="), "=?x?Q? =?x?Q? ok");
}

TEST(HeaderFields, FirstOccurrenceWinsAndFoldedLinesJoin) {
  const auto fields = detail::parse_header_fields(
      "Subject: first part\r\n  second part\r\nFROM: a@example.test\r\nSubject: later\r\nX-Empty:\r\n\r\nBody: no\r\n");
  EXPECT_EQ(fields.at("subject"), "first part  second part");
  EXPECT_EQ(fields.at("from"), "a@example.test");
  EXPECT_EQ(fields.at("x-empty"), "");
  EXPECT_EQ(fields.count("body"), 0u);
}

}  // namespace
}  // namespace kivo::mail
