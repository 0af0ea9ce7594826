/*
 * Runs the list_emails and send_email tools against local IMAP and SMTP servers and checks the
 * questions asked, the results and the number of messages relayed. The servers start once for the
 * suite, while each test gets its own runtime settings that point to them and may spoil those
 * settings freely. A failure leaves the tools in one of two ways: as a result with "ok" false, or
 * as a MailError or InvalidInput exception that ends the run. Which way applies, and whether the
 * question comes first, is what most cases pin down.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/errors.hpp"
#include "mail/mail_servers.hpp"
#include "support/closed_port.hpp"
#include "support/environment.hpp"
#include "tools/mail_tools.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

using core::Json;
using mail::testing::MAIL_PASSWORD;
using mail::testing::MAIL_USER;
using mail::testing::MailServers;

class MailToolsTest : public WorkspaceTest {
 protected:
  static void SetUpTestSuite() {
    servers = std::make_unique<MailServers>();
    // Neither message has a To, Date or Message-ID header, so the listing must give empty strings
    // for them. The first subject is an encoded word that has to come back as readable text.
    servers->deliver("Reports", {"From: a@example.test\r\nSubject: =?utf-8?b?5pyI5oql?=\r\n\r\nx\r\n",
                                 "From: b@example.test\r\nSubject: second\r\n\r\ny\r\n"});
  }
  static void TearDownTestSuite() { servers.reset(); }
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The variable belongs to the whole process, so TearDown must remove it or later suites would
    // inherit this CA file.
    kivo::testing::set_env("KIVO_CA_BUNDLE", servers->ca_file);
    runtime_.email_address = MAIL_USER;
    runtime_.email_password = MAIL_PASSWORD;
    runtime_.imap_host = "127.0.0.1";
    runtime_.imap_port = servers->imap_port;
    runtime_.smtp_host = "127.0.0.1";
    runtime_.smtp_port = servers->smtp_port;
    // The sink is shared by the suite and keeps earlier mail, so relayed() counts from this mark.
    relayed_before_ = servers->sink.messages().size();
  }
  void TearDown() override {
    kivo::testing::unset_env("KIVO_CA_BUNDLE");
    WorkspaceTest::TearDown();
  }
  size_t relayed() const { return servers->sink.messages().size() - relayed_before_; }

  static std::unique_ptr<MailServers> servers;
  size_t relayed_before_ = 0;
};
// A static member that is not inline needs this one definition outside the class, or linking
// fails.
std::unique_ptr<MailServers> MailToolsTest::servers;

TEST_F(MailToolsTest, ListEmailsAsksAnOrdinaryNetworkQuestion) {
  // The limit is given as text and still works as a number. One message is returned, the newest,
  // which has id 2.
  const Json result = call("list_emails", {{"folder", "Reports"}, {"limit", "1"}});
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "network");
  EXPECT_EQ(questions_[0].detail, "读取邮箱 alice@example.test 的 Reports 最近邮件标题");
  EXPECT_FALSE(questions_[0].high_risk);
  EXPECT_EQ(result, (Json{{"ok", true},
                          {"items",
                           {{{"id", "2"},
                             {"from", "b@example.test"},
                             {"to", ""},
                             {"subject", "second"},
                             {"date", ""},
                             {"message_id", ""}}}}}));
  // Without a limit both messages arrive newest first, so index 1 is the one delivered first.
  EXPECT_EQ(call("list_emails", {{"folder", "Reports"}})["items"][1]["subject"], "月报");

  runtime_.network_policy = Policy::Always;
  questions_.clear();
  EXPECT_TRUE(call("list_emails", Json::object())["ok"]);  // INBOX, empty
  EXPECT_TRUE(questions_.empty());
}

TEST_F(MailToolsTest, OrdinaryFailuresBecomeFailedResults) {
  struct Case {
    std::string what;
    Json arguments;
    std::string error_start;
  };
  runtime_.network_policy = Policy::Always;
  const std::vector<Case> cases = {
      {"folder outside ASCII", {{"folder", "收件箱"}}, "邮箱文件夹名称只能包含 ASCII 字符"},
      {"folder of the wrong type", {{"folder", 3}}, "参数无效："},
      {"limit of the wrong type", {{"limit", Json::array()}}, "参数无效："},
  };
  for (const Case& c : cases) {
    const Json result = call("list_emails", c.arguments);
    EXPECT_FALSE(result["ok"]) << c.what;
    EXPECT_TRUE(result["error"].get<std::string>().starts_with(c.error_start)) << c.what << ": " << result;
  }
  // From here the settings are fine but nothing listens on the port; a refused connection is a
  // failed result, unlike a mail server's own refusal, which throws.
  const kivo::testing::ClosedPort closed;
  runtime_.imap_port = closed.port();
  EXPECT_EQ(call("list_emails", Json::object()), (Json{{"ok", false}, {"error", "Connection refused"}}));
}

TEST_F(MailToolsTest, MailErrorsEndTheRun) {
  runtime_.network_policy = Policy::Always;
  EXPECT_THROW(call("list_emails", {{"folder", "No-Such-Folder"}}), core::MailError);
  runtime_.imap_host.clear();
  EXPECT_THROW(call("list_emails", Json::object()), core::MailError);
  // The host is still empty, yet InvalidInput arrives and not MailError, so the limit is converted
  // before the mail settings are looked at. Text that is no number throws, while an array gives a
  // failed result.
  EXPECT_THROW(call("list_emails", {{"limit", "many"}}), core::InvalidInput);  // checked after the question
}

// Even with the policy on Always one high-risk question is asked. It shows the recipients as
// given, blank one included, and the first 1000 of the 1200 body characters; the result then names
// only the recipient that was not blank.
TEST_F(MailToolsTest, SendEmailIsAlwaysAskedWithTheWholeMessage) {
  runtime_.network_policy = Policy::Always;
  const std::string body(1200, 'b');
  const Json result = call("send_email", {{"to", {"bob@example.test", "   "}}, {"subject", "周报"}, {"body", body}});
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "network");
  EXPECT_TRUE(questions_[0].high_risk);
  EXPECT_EQ(questions_[0].detail,
            "发送邮件\n收件人：bob@example.test,    \n抄送：无\n主题：周报\n\n" + std::string(1000, 'b'));
  EXPECT_EQ(
      result,
      (Json{{"ok", true}, {"sent", true}, {"to", {"bob@example.test"}}, {"cc", Json::array()}, {"subject", "周报"}}));
  EXPECT_EQ(relayed(), 1u);

  EXPECT_EQ(send_email_detail({"a@x.test", "b@x.test"}, {"c@x.test", "d@x.test"}, "S", "正文"),
            "发送邮件\n收件人：a@x.test, b@x.test\n抄送：c@x.test, d@x.test\n主题：S\n\n正文");
}

TEST_F(MailToolsTest, RefusedOrDisabledSendingTouchesNoServer) {
  const Json message = {{"to", {"bob@example.test"}}, {"subject", "s"}, {"body", "b"}};
  answer_ = false;
  EXPECT_EQ(call("send_email", message), (Json{{"ok", false}, {"error", "用户拒绝了 network 权限"}}));
  runtime_.network_policy = Policy::Never;
  // The refused question above was recorded, so the list is emptied to show that a disabled
  // permission asks nothing.
  questions_.clear();
  EXPECT_EQ(call("send_email", message), (Json{{"ok", false}, {"error", "network 权限已被禁用"}}));
  EXPECT_EQ(call("list_emails", Json::object()), (Json{{"ok", false}, {"error", "network 权限已被禁用"}}));
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(relayed(), 0u);
}

TEST_F(MailToolsTest, MissingSmtpSettingsFailOnlyAfterTheQuestion) {
  runtime_.smtp_host.clear();
  // EXPECT_THROW would check only the type; the try block also gives access to the message.
  try {
    call("send_email", {{"to", {"bob@example.test"}}, {"subject", "s"}, {"body", "b"}});
    FAIL() << "sent without a server";
  } catch (const core::MailError& error) {
    EXPECT_STREQ(error.what(), "请先配置 SMTP 邮箱账号");
  }
  EXPECT_EQ(questions_.size(), 1u);
  runtime_.smtp_host = "127.0.0.1";
  // Blank recipients are dropped, which leaves nobody to send to, and that is a MailError.
  EXPECT_THROW(call("send_email", {{"to", {" "}}, {"subject", "s"}, {"body", "b"}}), core::MailError);
  // A line break inside an address would start a new header, here a Bcc; the address is rejected
  // as an ordinary failure before anything is relayed.
  const Json injected =
      call("send_email", {{"to", {"bob@example.test\r\nBcc: eve@example.test"}}, {"subject", "s"}, {"body", "b"}});
  EXPECT_EQ(injected, (Json{{"ok", false}, {"error", "邮件地址不能包含换行或控制字符"}}));
  EXPECT_EQ(relayed(), 0u);
}

}  // namespace
}  // namespace kivo::tools::testing
