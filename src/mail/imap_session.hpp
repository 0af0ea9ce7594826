#pragma once
// An authenticated IMAP connection over TLS. libcurl connects, verifies the certificate and logs in;
// the commands after that are ours, sent and read over the same connection.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mail/curl_transport.hpp"

namespace kivo::mail::detail {

// One untagged answer ("* …"), its literals taken out: `text` holds "{n}" where each literal stood.
struct Untagged {
  std::string text;
  std::vector<std::string> literals;
};

struct ImapReply {
  bool ok = false;  // the tagged status was OK
  std::vector<Untagged> untagged;
};

class ImapSession {
 public:
  // Throws core::IoError (the system's text) when the server cannot be reached or TLS fails, and
  // core::MailError with IMAP_FAILED when the login or the greeting is refused.
  ImapSession(const std::string& host, int port, const std::string& username, const std::string& password,
              std::chrono::seconds wait);

  // Sends `command` (no tag, no line end) and reads until its tagged status. Throws core::IoError when the
  // connection fails or the server stops answering, core::MailError when the answer cannot be read as IMAP.
  ImapReply command(const std::string& command);
  // Ends the session politely; every failure is ignored.
  void logout() noexcept;

 private:
  void send_all(const std::string& bytes);
  // Fills the buffer with more bytes from the server; throws when none come within the wait.
  void receive_more();
  std::string read_line();
  std::string read_bytes(size_t count);

  CurlTransport transport_;
  std::chrono::seconds wait_;
  std::string buffer_;
  size_t consumed_ = 0;
  size_t reply_bytes_ = 0;
  unsigned next_tag_ = 1;
};

// Reads the answer to the command tagged `tag` up to its tagged status. `next_line` gives the next line
// without its CRLF and `next_bytes` the next n bytes (a literal); both throw when no more come. Throws
// core::MailError when the answer cannot be read as IMAP.
ImapReply read_reply(const std::string& tag, const std::function<std::string()>& next_line,
                     const std::function<std::string(size_t)>& next_bytes);

// Text of an IMAP atom or quoted string for `value`; "INBOX" and other plain names stay as they are.
std::string imap_string(const std::string& value);

}  // namespace kivo::mail::detail
