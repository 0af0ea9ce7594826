/*
 * Checks the text of a mail message as write_message composes it: headers are read back with
 * parse_header_fields and decode_text, and bodies are compared as they stand or after base64
 * decoding. The last test covers picking the bare address out of a recipient entry. No server is
 * involved.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"
#include "mail/message_writer.hpp"

namespace kivo::mail {
namespace {

// Written headers read back through the decoder give the text that was written, and no line of the
// header runs past the limits servers enforce.
TEST(MessageWriter, SubjectsRoundTripThroughTheDecoder) {
  // Long subjects: a run without blanks, mixed scripts, characters outside the BMP.
  std::string ascii(300, 'a');
  // The run of 300 letters before this offers no blank to fold at.
  ascii.append(" ").append(40, 'b').append(" words after a long run");
  std::string mixed("混合 mixed ");
  mixed.append(120, 'x').append(" 结束");
  std::string emoji("emoji 😀 and 中文 ");
  emoji.append(50, 'y');
  const std::vector<std::string> subjects = {"Weekly report", "季度报告：收入与支出（第三季度）", ascii, mixed, emoji};
  for (const std::string& subject : subjects) {
    const std::string message = detail::write_message("a@example.test", {"b@example.test"}, {}, subject, "body");
    const auto fields = detail::parse_header_fields(message);
    EXPECT_EQ(decode_text(fields.at("subject")), subject);
    size_t line_start = 0;
    for (size_t end = message.find("\r\n"); end != std::string::npos; end = message.find("\r\n", line_start)) {
      // The count leaves out the CRLF; 998 characters is the line limit of the mail standards.
      EXPECT_LE(end - line_start, 998u);
      line_start = end + 2;
    }
  }
}

TEST(MessageWriter, HeadersAndBodyEncoding) {
  // A pure ASCII body stays 7bit and gets CRLF line ends and a closing CRLF. Recipients are folded
  // one to a line, and an empty Cc list writes no Cc header.
  const std::string ascii = detail::write_message("me@example.test", {"x@example.test", "Y <y@example.test>"}, {}, "Hi",
                                                  "line one\nline two");
  EXPECT_EQ(
      ascii,
      "From: me@example.test\r\nTo: x@example.test,\r\n Y <y@example.test>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
      "line one\r\nline two\r\n");

  const std::string body = "你好，\n附件见下。\n.单独的点行";
  const std::string chinese =
      detail::write_message("me@example.test", {"张三 <z@example.test>"}, {"c@example.test"}, "主题", body);
  const auto fields = detail::parse_header_fields(chinese);
  EXPECT_EQ(decode_text(fields.at("to")), "张三 <z@example.test>");
  EXPECT_EQ(fields.at("cc"), "c@example.test");
  EXPECT_EQ(fields.at("content-transfer-encoding"), "base64");
  // The encoded body can be wrapped, so its line ends are removed before the strict decoder sees
  // it.
  std::string encoded = chinese.substr(chinese.find("\r\n\r\n") + 4);
  std::erase(encoded, '\r');
  std::erase(encoded, '\n');
  // Line ends become CRLF before the encoding, and unlike the 7bit body the text gets no closing
  // CRLF.
  EXPECT_EQ(core::base64::decode_strict(encoded), "你好，\r\n附件见下。\r\n.单独的点行");
}

TEST(MessageWriter, EnvelopeAddressOfAnEntry) {
  EXPECT_EQ(detail::envelope_address("a@example.test"), "a@example.test");
  EXPECT_EQ(detail::envelope_address("Name <a@example.test>"), "a@example.test");
  // The comma inside the quoted name does not end the entry, and blanks inside the angle brackets
  // are trimmed.
  EXPECT_EQ(detail::envelope_address("\"Doe, J\" < j@example.test >"), "j@example.test");
}

}  // namespace
}  // namespace kivo::mail
