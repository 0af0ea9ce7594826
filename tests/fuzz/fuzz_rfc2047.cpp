// Mail header decoding: header blocks (folded lines, first name wins) and RFC 2047 encoded words in any
// character set iconv knows. Whatever the bytes, the text shown is valid UTF-8.
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "mail/mail.hpp"
#include "mail/mail_internal.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string decoded = mail::decode_text(bytes);
  KIVO_FUZZ_CHECK(core::text::is_valid_utf8(decoded));
  for (const auto& [name, value] : mail::detail::parse_header_fields(bytes)) {
    KIVO_FUZZ_CHECK(core::text::is_valid_utf8(mail::decode_text(value)));
  }
  return 0;
}
