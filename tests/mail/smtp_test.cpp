/*
 * Drives send_email through a real submission server and checks both ends: the SendResult the
 * caller gets, and the envelope, headers and body the relay sink recorded. The sink lives as long
 * as the shared server, so the fixture notes how many messages it holds before a test and looks
 * only at later ones. The CA file is passed through an environment variable, set and cleared
 * around each fixture test. Input checks run without the fixture, since they have to fail before
 * any connection.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"
#include "mail/mail_servers.hpp"
#include "support/closed_port.hpp"
#include "support/environment.hpp"

namespace kivo::mail {
namespace {

using testing::MAIL_PASSWORD;
using testing::MAIL_USER;
using testing::MailServers;
using testing::Relayed;

// The program's one Dovecot; each test signs in as a user of its own.
class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers = &testing::shared_mail_servers(); }
  void SetUp() override {
    user_ = servers->add_user();
    kivo::testing::set_env("KIVO_CA_BUNDLE", servers->ca_file);
    before_ = servers->sink.messages().size();
  }
  void TearDown() override { kivo::testing::unset_env("KIVO_CA_BUNDLE"); }

  SendResult send(const std::vector<std::string>& to, const std::string& subject, const std::string& body,
                  const std::optional<std::vector<std::string>>& cc = std::nullopt) const {
    return send_email("127.0.0.1", servers->smtp_port, user_.address, user_.password, to, subject, body, cc);
  }
  // This overload takes the password, so a test can sign in with a wrong one.
  SendResult send(const std::vector<std::string>& to, const std::string& subject, const std::string& body,
                  const std::optional<std::vector<std::string>>& cc, const std::string& password) const {
    return send_email("127.0.0.1", servers->smtp_port, user_.address, password, to, subject, body, cc);
  }
  // What reached the relay since the test began.
  std::vector<Relayed> relayed() const {
    // With three messages held at SetUp and four now, only the fourth is returned.
    const std::vector<Relayed> all = servers->sink.messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
  }
  static std::string body_of(const Relayed& message) {
    // Needs a message whose data arrived: the body starts after the two CRLFs that end the header.
    std::string body = message.data.substr(message.data.find("\r\n\r\n") + 4);
    // Indexing a header that is absent gives an empty value, so such a message counts as not
    // encoded.
    if (detail::parse_header_fields(message.data)["content-transfer-encoding"] != "base64") return body;
    std::erase(body, '\r');
    std::erase(body, '\n');
    // A body that does not decode gives a marker text, so the comparison fails with a readable
    // value.
    return core::base64::decode_strict(body).value_or("<bad base64>");
  }
  static MailServers* servers;
  MailServers::User user_;
  size_t before_ = 0;
};
MailServers* SmtpTest::servers = nullptr;

TEST_F(SmtpTest, SendsToTheCleanedRecipientsWithTheUserAsSender) {
  // The padded address is trimmed and the blank one dropped. Without dot-stuffing the "." line
  // would end the data early and "..dots" would lose a dot.
  const SendResult result = send({" bob@example.test ", "   "}, "Weekly report", "Hello Bob,\n.\n..dots stay\n");
  EXPECT_EQ(
      to_json(result),
      (core::Json{
          {"sent", true}, {"to", {"bob@example.test"}}, {"cc", core::Json::array()}, {"subject", "Weekly report"}}));
  const std::vector<Relayed> sent = relayed();
  // ASSERT, not EXPECT: the lines below read sent[0], which must exist.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mail_from, user_.address);
  EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{"bob@example.test"}));
  const auto fields = detail::parse_header_fields(sent[0].data);
  EXPECT_EQ(fields.at("from"), user_.address);
  EXPECT_EQ(fields.at("to"), "bob@example.test");
  EXPECT_EQ(fields.at("subject"), "Weekly report");
  EXPECT_EQ(fields.count("cc"), 0u);
  EXPECT_EQ(fields.at("content-type"), "text/plain; charset=\"utf-8\"");
  // Dot-stuffing on the wire is undone by the receiver: the lines arrive as written.
  EXPECT_EQ(body_of(sent[0]), "Hello Bob,\r\n.\r\n..dots stay\r\n");
}

TEST_F(SmtpTest, CopiesChineseTextAndLongSubjects) {
  // Four Chinese characters and 596 letters make 600 characters in 608 bytes. The limit of 500
  // counts characters, so 496 letters are left.
  const std::string subject = "季度总结" + std::string(596, 's');
  const SendResult result =
      send({"bob@example.test"}, subject, "你好，\n请查收。", std::vector<std::string>{"carol@example.test", " "});
  EXPECT_EQ(core::text::length(result.subject), 500u);
  EXPECT_EQ(result.subject, core::text::cut(subject, 500));
  EXPECT_EQ(result.cc, (std::vector<std::string>{"carol@example.test"}));
  const std::vector<Relayed> sent = relayed();
  ASSERT_EQ(sent.size(), 1u);
  // Delivery follows the envelope, not the Cc header, so carol has to appear here as well.
  EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{"bob@example.test", "carol@example.test"}));
  const auto fields = detail::parse_header_fields(sent[0].data);
  EXPECT_EQ(decode_text(fields.at("subject")), result.subject);
  EXPECT_EQ(fields.at("cc"), "carol@example.test");
  EXPECT_EQ(body_of(sent[0]), "你好，\r\n请查收。");
}

TEST_F(SmtpTest, FailuresToSendAreMailErrors) {
  // The sink keeps this refusal for the rest of its life, so later tests cannot count on this
  // address being accepted.
  servers->sink.refuse("nobody@example.test");
  struct Case {
    const char* what;
    std::vector<std::string> to;
    std::string password;
  };
  for (const Case& c : {Case{"one refused recipient", {"bob@example.test", "nobody@example.test"}, user_.password}}) {
    try {
      send(c.to, "s", "b", std::nullopt, c.password);
      FAIL() << c.what << ": reported as sent";
    } catch (const core::MailError& error) {
      EXPECT_STREQ(error.what(), "邮件发送失败，请检查 SMTP 配置和网络") << c.what;
    }
  }
  // Nothing was handed over, not even to the recipient that was accepted.
  for (const Relayed& message : relayed()) EXPECT_EQ(message.data, "");
  // Without the CA file the server's self-signed certificate cannot be verified, so the send fails
  // even though the recipient is accepted.
  kivo::testing::unset_env("KIVO_CA_BUNDLE");
  EXPECT_THROW(send({"bob@example.test"}, "s", "b"), core::MailError);
  const kivo::testing::ClosedPort closed;
  EXPECT_THROW(send_email("127.0.0.1", closed.port(), user_.address, user_.password, {"b@example.test"}, "s", "b"),
               core::MailError);
}

TEST(SmtpInput, InputProblemsFailBeforeAnyConnection) {
  // The error type is put in front of the text, so a case checks which class was thrown as well as
  // its message.
  const auto failure = [](const std::string& host, const std::string& user, const std::string& password,
                          const std::vector<std::string>& to, const std::optional<std::vector<std::string>>& cc) {
    try {
      send_email(host, 1, user, password, to, "s", "b", cc);  // port 1: a connection would fail differently
    } catch (const core::MailError& error) {
      return std::string("MailError: ") + error.what();
    } catch (const core::ToolError& error) {
      return std::string("ToolError: ") + error.what();
    }
    return std::string("sent");
  };
  EXPECT_EQ(failure("", MAIL_USER, "p", {"b@x.test"}, std::nullopt), "MailError: 请先配置 SMTP 邮箱账号");
  EXPECT_EQ(failure("h", "", "p", {"b@x.test"}, std::nullopt), "MailError: 请先配置 SMTP 邮箱账号");
  EXPECT_EQ(failure("h", MAIL_USER, "", {"b@x.test"}, std::nullopt), "MailError: 请先配置 SMTP 邮箱账号");
  // A Cc address does not make up for a To list that holds only blanks.
  EXPECT_EQ(failure("h", MAIL_USER, "p", {" ", ""}, std::vector<std::string>{"c@x.test"}),
            "MailError: 至少需要一个收件人");
  // Written out as it stands, the CRLF would end the header line and begin a Bcc header.
  EXPECT_EQ(failure("h", MAIL_USER, "p", {"b@x.test\r\nBcc: eve@x.test"}, std::nullopt),
            "ToolError: 邮件地址不能包含换行或控制字符");
  // Here the text would close the address of one SMTP command and start a second RCPT command.
  EXPECT_EQ(failure("h", MAIL_USER, "p", {"b@x.test"}, std::vector<std::string>{"c@x.test>\r\nRCPT TO:<eve@x.test"}),
            "ToolError: 邮件地址不能包含换行或控制字符");
}

TEST_F(SmtpTest, LineBreaksInTheSubjectCannotAddHeaders) {
  const SendResult result = send({"bob@example.test"}, "Hi\r\nBcc: eve@example.test", "b");
  // The CRLF becomes one blank, so the Bcc text stays part of the subject.
  EXPECT_EQ(result.subject, "Hi Bcc: eve@example.test");
  const std::vector<Relayed> sent = relayed();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{"bob@example.test"}));
  const auto fields = detail::parse_header_fields(sent[0].data);
  EXPECT_EQ(fields.count("bcc"), 0u);
  EXPECT_EQ(fields.at("subject"), "Hi Bcc: eve@example.test");
}

// Last of the suite: after a refused login Dovecot makes every later login from this address wait.
TEST_F(SmtpTest, WrongPasswordIsAMailError) {
  try {
    send({"bob@example.test"}, "s", "b", std::nullopt, "wrong");
    FAIL() << "reported as sent";
  } catch (const core::MailError& error) {
    EXPECT_STREQ(error.what(), "邮件发送失败，请检查 SMTP 配置和网络");
  }
  // The login is refused before the message is handed over, so the relay sees no transaction at
  // all, not even one with empty data.
  EXPECT_TRUE(relayed().empty());
}

}  // namespace
}  // namespace kivo::mail
