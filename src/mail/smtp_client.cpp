// send_email: one plain-text message over SMTPS, to every recipient and copy address or to none.
#include <algorithm>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "mail/curl_transport.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"
#include "mail/message_writer.hpp"

namespace kivo::mail {
namespace {

constexpr std::chrono::seconds SMTP_WAIT{30};

std::vector<std::string> cleaned(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    std::string address = core::text::trim(entry);
    if (address.empty()) continue;
    // A line break would end the header or the SMTP command and let the rest pose as another one.
    if (detail::has_control_character(address)) throw core::ToolError("邮件地址不能包含换行或控制字符");
    kept.push_back(std::move(address));
  }
  return kept;
}

// Line breaks of a subject become blanks: a header holds one line of text.
std::string one_line(const std::string& subject) {
  std::string out;
  for (size_t i = 0; i < subject.size(); ++i) {
    const char c = subject[i];
    if (c == '\r' && i + 1 < subject.size() && subject[i + 1] == '\n') continue;
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return out;
}

struct Upload {
  const std::string* bytes;
  size_t offset = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->bytes->size() - upload->offset);
  std::copy_n(upload->bytes->data() + upload->offset, n, buffer);  // curl's buffer, not a string
  upload->offset += n;
  return n;
}

struct Recipients {
  curl_slist* list = nullptr;
  ~Recipients() { curl_slist_free_all(list); }
  void add(const std::string& address) { list = curl_slist_append(list, ("<" + address + ">").c_str()); }
};

}  // namespace

SendResult send_email(const std::string& host, int port, const std::string& username, const std::string& password,
                      const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                      const std::optional<std::vector<std::string>>& cc) {
  if (host.empty() || username.empty() || password.empty()) throw core::MailError(std::string(SMTP_NOT_CONFIGURED));
  SendResult result;
  result.to = cleaned(recipients);
  result.cc = cc ? cleaned(*cc) : std::vector<std::string>{};
  if (result.to.empty()) throw core::MailError(std::string(NO_RECIPIENT));
  if (detail::has_control_character(username)) throw core::ToolError("邮件地址不能包含换行或控制字符");
  result.subject = core::text::cut(one_line(core::text::sanitize(subject)), SUBJECT_CHARS);

  const std::string message = detail::write_message(username, result.to, result.cc, result.subject, body);
  detail::CurlTransport transport("smtps", host, port, SMTP_WAIT);
  if (!transport.address_ok()) throw core::MailError(std::string(SEND_FAILED));
  CURL* curl = transport.handle();
  Recipients envelope;
  for (const std::string& address : result.to) envelope.add(detail::envelope_address(address));
  for (const std::string& address : result.cc) envelope.add(detail::envelope_address(address));
  Upload upload{&message};
  const std::string sender = "<" + detail::envelope_address(username) + ">";
  curl_easy_setopt(curl, CURLOPT_USERNAME, username.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, envelope.list);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  // A whole send is bounded too, not only each wait: a server trickling bytes cannot hold the run.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(SMTP_WAIT).count() * 2));
  // Every refused recipient fails the send before the message is handed over, so "sent" never hides
  // an address that did not get it.
  if (curl_easy_perform(curl) != CURLE_OK) throw core::MailError(std::string(SEND_FAILED));
  return result;
}

core::Json to_json(const SendResult& result) {
  core::Json out = core::Json::object();
  out["sent"] = result.sent;
  out["to"] = result.to;
  out["cc"] = result.cc;
  out["subject"] = result.subject;
  return out;
}

}  // namespace kivo::mail
