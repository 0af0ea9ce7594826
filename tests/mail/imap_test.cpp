/*
 * Runs list_emails against a real Dovecot and checks the summaries it returns and the kind of
 * error it raises. The fixture gives each test a new user and points KIVO_CA_BUNDLE at the
 * server's certificate authority; a test then delivers raw messages into a folder and lists them
 * over IMAP. MailError stands for missing settings, a refused login or a folder that cannot be
 * opened, IoError for a failed connection or an untrusted certificate. The ImapInput tests need no
 * server, since their input must be refused before connecting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/errors.hpp"
#include "mail/mail.hpp"
#include "mail/mail_servers.hpp"
#include "support/closed_port.hpp"
#include "support/environment.hpp"

namespace kivo::mail {
namespace {

using testing::MAIL_PASSWORD;
using testing::MAIL_USER;
using testing::MailServers;

// All headers derive from n, so a test can tell which message it got back. The minute is n % 10,
// so messages 2 and 12 carry the same date and the date cannot serve to order a long list. X-Other
// and the body are there to be left out of the summaries.
std::string message(int n, const std::string& subject = "") {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
         "@example.test>\r\n"
         "To: alice@example.test\r\n"
         "Subject: " +
         (subject.empty() ? "Message " + std::to_string(n) : subject) +
         "\r\n"
         "Date: Mon, 4 Mar 2024 10:0" +
         std::to_string(n % 10) +
         ":00 +0800\r\n"
         "Message-ID: <m" +
         std::to_string(n) +
         "@example.test>\r\n"
         "X-Other: not asked for\r\n\r\n"
         "Body " +
         std::to_string(n) + " is never fetched.\r\n";
}

// The program's one Dovecot; each test reads the mailbox of a user of its own.
class ImapTest : public ::testing::Test {
 protected:
  // The pointer only borrows the shared servers, so the suite has nothing to tear down.
  static void SetUpTestSuite() { servers = &testing::shared_mail_servers(); }
  void SetUp() override {
    // A new user starts with empty folders, which is why the tests can expect ids counted from 1.
    user_ = servers->add_user();
    kivo::testing::set_env("KIVO_CA_BUNDLE", servers->ca_file);
  }
  // The variable belongs to the whole process, so it is removed before other tests run.
  void TearDown() override { kivo::testing::unset_env("KIVO_CA_BUNDLE"); }

  std::vector<MessageSummary> list(const std::string& folder, long long limit = 20) const {
    return list_emails("127.0.0.1", servers->imap_port, user_.address, user_.password, folder, limit);
  }
  std::vector<MessageSummary> list(const std::string& folder, long long limit, const std::string& password) const {
    return list_emails("127.0.0.1", servers->imap_port, user_.address, password, folder, limit);
  }
  void deliver(const std::string& folder, const std::vector<std::string>& messages) const {
    servers->deliver(folder, messages, user_.address);
  }
  std::vector<std::string> flags(const std::string& folder) const { return servers->flags(folder, user_.address); }

  static MailServers* servers;
  MailServers::User user_;
};
MailServers* ImapTest::servers = nullptr;

TEST_F(ImapTest, ListsTheLatestMessagesNewestFirstWithDecodedHeaders) {
  deliver("Three", {message(1), message(2, "=?GB2312?B?xOO6ww==?= world"), message(3)});
  const std::vector<MessageSummary> items = list("Three");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "3");
  EXPECT_EQ(items[1].id, "2");
  EXPECT_EQ(items[2].id, "1");
  // Comparing the whole object also proves that no other header slips in.
  EXPECT_EQ(to_json(items[1]), (core::Json{{"id", "2"},
                                           {"from", "Sender 2 <s2@example.test>"},
                                           {"to", "alice@example.test"},
                                           {"subject", "你好 world"},
                                           {"date", "Mon, 4 Mar 2024 10:02:00 +0800"},
                                           {"message_id", "<m2@example.test>"}}));
  // Headers only, and with PEEK: every message is still unread.
  for (const std::string& flags : flags("Three")) EXPECT_EQ(flags.find('S'), std::string::npos) << flags;
}

// With 103 messages the upper bound shows: a limit of 500 becomes 100 and gives ids 103 down to 4,
// leaving out 1 to 3. Limits of 0 and -5 both become 1, so just the newest is listed.
TEST_F(ImapTest, LimitIsClampedToOneThroughAHundred) {
  std::vector<std::string> many;
  for (int n = 1; n <= 103; ++n) many.push_back(message(n));
  deliver("Many", many);
  struct Case {
    long long limit;
    size_t count;
    std::string newest;
    std::string oldest;
  };
  for (const Case& c :
       {Case{0, 1, "103", "103"}, Case{-5, 1, "103", "103"}, Case{2, 2, "103", "102"}, Case{500, 100, "103", "4"}}) {
    const std::vector<MessageSummary> items = list("Many", c.limit);
    ASSERT_EQ(items.size(), c.count) << c.limit;
    EXPECT_EQ(items.front().id, c.newest);
    EXPECT_EQ(items.back().id, c.oldest);
  }
}

TEST_F(ImapTest, EmptyFolderAndMissingHeaders) {
  deliver("Empty", {});
  EXPECT_TRUE(list("Empty").empty());
  // A header the message lacks comes back as an empty string, not as a missing key.
  deliver("Bare", {"Subject: only a subject\r\n\r\nbody\r\n"});
  const std::vector<MessageSummary> items = list("Bare");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(
      to_json(items[0]),
      (core::Json{
          {"id", "1"}, {"from", ""}, {"to", ""}, {"subject", "only a subject"}, {"date", ""}, {"message_id", ""}}));
}

// Sent bare, the blank in the name would split it into two arguments. The empty INBOX shows that
// the message was found in the named folder.
TEST_F(ImapTest, FolderNamesAreSentAsOneImapString) {
  deliver("Old Mail", {message(1, "in old mail")});
  const std::vector<MessageSummary> items = list("Old Mail");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].subject, "in old mail");
  EXPECT_EQ(list("INBOX").size(), 0u);
}

TEST_F(ImapTest, MissingFolderIsAMailError) {
  // FAIL() returns from the test and does not throw, so the catch sees only what list() raises; an
  // error of another type escapes and fails the test.
  try {
    list("No-Such-Folder");
    FAIL() << "a missing folder was listed";
  } catch (const core::MailError& error) {
    EXPECT_STREQ(error.what(), "无法打开邮箱文件夹");
  }
}

TEST(ImapInput, MissingSettingsFailBeforeAnyConnection) {
  struct Case {
    std::string host, user, password;
  };
  // Each case leaves out one of the three settings, and the message is the same for all.
  for (const Case& c :
       {Case{"", MAIL_USER, MAIL_PASSWORD}, Case{"127.0.0.1", "", MAIL_PASSWORD}, Case{"127.0.0.1", MAIL_USER, ""}}) {
    try {
      list_emails(c.host, 1, c.user, c.password);
      FAIL() << "no failure";
    } catch (const core::MailError& error) {
      EXPECT_STREQ(error.what(), "请先配置 IMAP 邮箱账号");
    }
  }
}

TEST_F(ImapTest, UnreachableOrUntrustedServersAreInputOutputFailures) {
  const kivo::testing::ClosedPort closed;
  try {
    list_emails("127.0.0.1", closed.port(), user_.address, user_.password);
    FAIL() << "a closed port answered";
  } catch (const core::IoError& error) {
    EXPECT_STREQ(error.what(), "Connection refused");
  }
  // The certificate names 127.0.0.1 only: the same server under another name is not trusted.
  EXPECT_THROW(list_emails("localhost", servers->imap_port, user_.address, user_.password), core::IoError);
  // Without the bundle the server that worked before must be refused, so trust really comes from
  // the variable. TearDown unsets it again, which does no harm.
  kivo::testing::unset_env("KIVO_CA_BUNDLE");
  EXPECT_THROW(list("INBOX"), core::IoError);
}

// A line break in the name would end the IMAP command and turn the rest into a command of its own.
// The name with a NUL is given its length, 6, because it would otherwise stop after "IN".
TEST(ImapInput, FolderNamesThatCannotBeSentAreRefusedBeforeConnecting) {
  for (const std::string& folder :
       std::vector<std::string>{"收件箱", "INBOX\r\nK9 DELETE INBOX", std::string("IN\0BOX", 6)}) {
    // Port 1 would fail to connect: a ToolError shows the check came first.
    EXPECT_THROW(list_emails("127.0.0.1", 1, MAIL_USER, MAIL_PASSWORD, folder), core::ToolError) << folder;
  }
}

// Last of the suite: after a refused login Dovecot makes every later login from this address wait.
TEST_F(ImapTest, WrongPasswordIsAMailError) {
  // Only the password differs from a working login, so the error can be put down to it.
  try {
    list("INBOX", 20, "wrong-password");
    FAIL() << "a wrong password was accepted";
  } catch (const core::MailError& error) {
    EXPECT_STREQ(error.what(), "IMAP 登录或读取失败，请检查邮箱和应用密码");
  }
}

}  // namespace
}  // namespace kivo::mail
