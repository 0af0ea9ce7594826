#pragma once
// The user's own mailbox: message summaries over IMAPS (headers only, read state untouched) and plain-text
// sending over SMTPS. Both verify the server's certificate and host name; KIVO_CA_BUNDLE adds a CA file.
//
// Failures: missing settings, a refused login or command, and any sending failure are core::MailError
// with the exact Chinese texts below (they end a run). An IMAP server that cannot be reached is a
// core::IoError with the operating system's text; input that cannot be sent safely (a folder name outside
// ASCII, a line break in an address) is a core::ToolError.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::mail {

inline constexpr std::string_view IMAP_NOT_CONFIGURED = "请先配置 IMAP 邮箱账号";
inline constexpr std::string_view FOLDER_NOT_OPENED = "无法打开邮箱文件夹";
inline constexpr std::string_view IMAP_FAILED = "IMAP 登录或读取失败，请检查邮箱和应用密码";
inline constexpr std::string_view SMTP_NOT_CONFIGURED = "请先配置 SMTP 邮箱账号";
inline constexpr std::string_view NO_RECIPIENT = "至少需要一个收件人";
inline constexpr std::string_view SEND_FAILED = "邮件发送失败，请检查 SMTP 配置和网络";

inline constexpr int MIN_LIST_LIMIT = 1;
inline constexpr int MAX_LIST_LIMIT = 100;
inline constexpr size_t SUBJECT_CHARS = 500;

// Each member is the decoded header text, "" when the header is absent.
struct MessageSummary {
  std::string id;  // the message sequence number
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::string message_id;
};

struct SendResult {
  bool sent = true;
  std::vector<std::string> to;  // cleaned recipients
  std::vector<std::string> cc;  // cleaned copy addresses
  std::string subject;          // as sent: line breaks made blanks, cut to SUBJECT_CHARS
};

// Members in the order the tools return them.
core::Json to_json(const MessageSummary& summary);
core::Json to_json(const SendResult& result);

// Decodes the RFC 2047 encoded words of a header value in their declared character sets (undecodable
// bytes become U+FFFD; an unknown character set leaves the word as it stands); plain parts stay as they
// are, and blanks between two encoded words are dropped. Always valid UTF-8.
std::string decode_text(std::string_view value);

// The most recent messages of `folder`, newest first; `limit` is clamped to 1..100.
std::vector<MessageSummary> list_emails(const std::string& host, int port, const std::string& username,
                                        const std::string& password, const std::string& folder = "INBOX",
                                        long long limit = 20);

// Sends a plain-text UTF-8 message to every recipient and copy address, with `username` as sender.
SendResult send_email(const std::string& host, int port, const std::string& username, const std::string& password,
                      const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                      const std::optional<std::vector<std::string>>& cc = std::nullopt);

}  // namespace kivo::mail
