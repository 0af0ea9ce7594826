// list_emails: the headers of the latest messages of a folder, opened read-only and fetched with PEEK,
// so the messages' read state stays as it was.
#include <algorithm>
#include <sstream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "mail/imap_session.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"

namespace kivo::mail {
namespace {

constexpr std::chrono::seconds IMAP_WAIT{30};
constexpr std::string_view HEADER_FIELDS = "(BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)])";

// The folder as one IMAP string. Names outside ASCII would need the mailbox encoding of the server, and a
// line break would end the command early and start another one: both are refused.
std::string folder_argument(const std::string& folder) {
  for (const unsigned char c : folder) {
    if (c >= 0x80) throw core::ToolError("邮箱文件夹名称只能包含 ASCII 字符：" + core::text::sanitize(folder));
  }
  if (detail::has_control_character(folder)) throw core::ToolError("邮箱文件夹名称不能包含换行或控制字符");
  return detail::imap_string(folder);
}

std::vector<std::string> search_numbers(const detail::ImapReply& reply) {
  std::vector<std::string> numbers;
  for (const detail::Untagged& answer : reply.untagged) {
    if (!answer.text.starts_with("SEARCH")) continue;
    std::istringstream words(answer.text.substr(6));
    std::string word;
    while (words >> word) {
      if (word.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(word);
    }
  }
  return numbers;
}

// The header literal of the FETCH answer for message `number`, or nullptr when there is none.
const std::string* header_literal(const detail::ImapReply& reply, const std::string& number) {
  const std::string prefix = number + " FETCH ";
  for (const detail::Untagged& answer : reply.untagged) {
    if (answer.text.starts_with(prefix) && !answer.literals.empty()) return &answer.literals.front();
  }
  return nullptr;
}

MessageSummary summary_of(const std::string& number, const std::string& headers) {
  const std::map<std::string, std::string> fields = detail::parse_header_fields(headers);
  const auto field = [&](const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : decode_text(found->second);
  };
  return {number, field("from"), field("to"), field("subject"), field("date"), field("message-id")};
}

}  // namespace

std::vector<MessageSummary> list_emails(const std::string& host, int port, const std::string& username,
                                        const std::string& password, const std::string& folder, long long limit) {
  if (host.empty() || username.empty() || password.empty()) throw core::MailError(std::string(IMAP_NOT_CONFIGURED));
  const std::string mailbox = folder_argument(folder);
  const auto count = static_cast<size_t>(std::clamp<long long>(limit, MIN_LIST_LIMIT, MAX_LIST_LIMIT));

  detail::ImapSession session(host, port, username, password, IMAP_WAIT);
  std::vector<MessageSummary> summaries;
  try {
    if (!session.command("EXAMINE " + mailbox).ok) throw core::MailError(std::string(FOLDER_NOT_OPENED));
    const detail::ImapReply search = session.command("SEARCH ALL");
    std::vector<std::string> numbers = search.ok ? search_numbers(search) : std::vector<std::string>{};
    if (numbers.size() > count) numbers.erase(numbers.begin(), numbers.end() - static_cast<std::ptrdiff_t>(count));
    for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
      const detail::ImapReply fetched = session.command("FETCH " + *number + " " + std::string(HEADER_FIELDS));
      if (!fetched.ok) continue;
      if (const std::string* headers = header_literal(fetched, *number))
        summaries.push_back(summary_of(*number, *headers));
    }
  } catch (...) {
    session.logout();
    throw;
  }
  session.logout();
  return summaries;
}

core::Json to_json(const MessageSummary& summary) {
  core::Json item = core::Json::object();
  item["id"] = summary.id;
  item["from"] = summary.from;
  item["to"] = summary.to;
  item["subject"] = summary.subject;
  item["date"] = summary.date;
  item["message_id"] = summary.message_id;
  return item;
}

}  // namespace kivo::mail
