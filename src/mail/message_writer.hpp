#pragma once
// The plain-text message that send_email hands to the SMTP server.
#include <string>
#include <vector>

namespace kivo::mail::detail {

// From, To, Cc (only when there are copy addresses), Subject and the MIME headers of one text/plain UTF-8
// part, then the body; lines end in CRLF. Text outside ASCII in the subject and in display names is
// written as RFC 2047 words; the body is 7bit when it is short-lined ASCII, base64 otherwise.
std::string write_message(const std::string& from, const std::vector<std::string>& to,
                          const std::vector<std::string>& cc, const std::string& subject, const std::string& body);

// The address an SMTP envelope names for a header entry: "Name <a@b>" gives "a@b".
std::string envelope_address(const std::string& entry);

}  // namespace kivo::mail::detail
