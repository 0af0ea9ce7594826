// The IMAP answer reader over a server's bytes: untagged answers with literals up to the tagged status,
// then the header literals as the listing reads them.
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "mail/imap_session.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"

using namespace kivo;

namespace {

struct EndOfData {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  size_t at = 0;
  auto next_line = [&]() -> std::string {
    const size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) throw EndOfData{};
    std::string line(bytes.substr(at, end - at));
    at = end + 2;
    return line;
  };
  auto next_bytes = [&](size_t count) -> std::string {
    if (bytes.size() - at < count) throw EndOfData{};
    std::string taken(bytes.substr(at, count));
    at += count;
    return taken;
  };
  try {
    while (at < bytes.size()) {
      mail::detail::ImapReply reply = mail::detail::read_reply("K1", next_line, next_bytes);
      for (const auto& answer : reply.untagged) {
        for (const std::string& literal : answer.literals) {
          for (const auto& [name, value] : mail::detail::parse_header_fields(literal)) (void)mail::decode_text(value);
        }
      }
    }
  } catch (const EndOfData&) {
  } catch (const core::MailError&) {
  }
  return 0;
}
