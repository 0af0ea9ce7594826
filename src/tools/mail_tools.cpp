/*
 * Offers the model one tool that lists message summaries from a mail folder and one that sends a
 * message, both using the servers and account held by the runtime. Each puts its question through
 * approve before it touches the mail functions, then turns what they return into JSON. No result
 * of approve is tested, so a refusal stops a call only by not returning normally; the approval
 * must therefore stay ahead of the mail call.
 */
#include "tools/mail_tools.hpp"

#include "core/text.hpp"
#include "mail/mail.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

// Shortens the question only; send_email passes the whole body on to be sent.
constexpr size_t BODY_PREVIEW_CHARS = 1000;

core::Json list_emails(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string folder = text_argument(arguments, "folder", "INBOX");
  runtime.approve("network", "读取邮箱 " + runtime.email_address + " 的 " + folder + " 最近邮件标题");
  const long long limit = whole_number_argument(arguments, "limit", 20);
  const std::vector<mail::MessageSummary> summaries = mail::list_emails(
      runtime.imap_host, runtime.imap_port, runtime.email_address, runtime.email_password, folder, limit);
  core::Json items = core::Json::array();
  for (const mail::MessageSummary& summary : summaries) items.push_back(mail::to_json(summary));
  core::Json result = core::Json::object();
  result["items"] = std::move(items);
  return result;
}

core::Json send_email(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::vector<std::string> to = text_list_argument(arguments, "to");
  // An absent cc stays an empty optional for the mail call, while the question gets an empty list
  // in its place.
  const std::optional<std::vector<std::string>> cc = optional_text_list_argument(arguments, "cc");
  const std::string subject = text_argument(arguments, "subject");
  const std::string body = text_argument(arguments, "body");
  // Always asked, whatever the policy: a sent message cannot be taken back.
  runtime.approve("network", send_email_detail(to, cc.value_or(std::vector<std::string>{}), subject, body),
                  HighRisk::Yes);
  const mail::SendResult sent = mail::send_email(runtime.smtp_host, runtime.smtp_port, runtime.email_address,
                                                 runtime.email_password, to, subject, body, cc);
  return mail::to_json(sent);
}

}  // namespace

// Outside the unnamed namespace because the header declares it, which also lets send_email above
// call it before this definition.
std::string send_email_detail(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                              const std::string& subject, const std::string& body) {
  std::string detail = "发送邮件\n收件人：" + core::text::join(to, ", ") + "\n抄送：";
  detail += cc.empty() ? std::string("无") : core::text::join(cc, ", ");
  detail += "\n主题：" + subject + "\n\n" + core::text::cut(body, BODY_PREVIEW_CHARS);
  return detail;
}

void register_mail_tools(ToolRegistry& registry) {
  registry.add("list_emails", list_emails);
  registry.add("send_email", send_email);
}

}  // namespace kivo::tools
