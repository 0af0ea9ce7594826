/*
 * Runs tagged IMAP commands over a connection that libcurl has opened and logged in. Each command
 * is sent whole, then its reply is parsed by read_reply, which pulls lines and literals from a
 * buffer refilled from the socket. Commands run strictly one at a time, since the buffer, the read
 * position and the byte count are shared. libcurl's send and receive calls don't block, so the
 * waiting and its deadlines are handled here.
 */
#include "mail/imap_session.hpp"

#include "core/errors.hpp"
#include "mail/mail.hpp"
#include "platform/sockets.hpp"

namespace kivo::mail::detail {
namespace {

// A reply larger than this is not a header listing; reading on would only fill memory.
constexpr size_t MAX_REPLY_BYTES = 32u * 1024 * 1024;

[[noreturn]] void protocol_failure() { throw core::MailError(std::string(IMAP_FAILED)); }

// The "{n}" or "{n+}" that ends a line announcing a literal of n bytes.
bool literal_size(const std::string& line, size_t& size) {
  if (line.empty() || line.back() != '}') return false;
  const size_t open = line.rfind('{');
  if (open == std::string::npos) return false;
  // For "{310}" this takes "310", leaving out both braces; "{310+}" also loses its plus sign
  // below.
  std::string digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.pop_back();
  // Nine digits at most keep the number within 32 bits, so stoul cannot overflow.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  size = std::stoul(digits);
  return true;
}

// Waits for the connection's socket until `deadline`; false when it passes first or the wait fails (an
// error or hang-up counts as ready: the next call on the connection tells which).
bool wait_for(CURL* curl, platform::SocketEvent event, std::chrono::steady_clock::time_point deadline) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Less than a whole millisecond left rounds down to zero and counts as expired.
  if (left.count() <= 0) return false;
  const platform::SocketWait result =
      platform::wait_for_socket(static_cast<platform::NativeSocket>(socket), event, left);
  return result == platform::SocketWait::Ready || result == platform::SocketWait::Condition;
}

}  // namespace

// An empty value becomes a pair of quotes, and a"b becomes "a\"b". Control characters pass through
// unchanged, so the caller must refuse line breaks first, as folder_argument does.
std::string imap_string(const std::string& value) {
  const bool atom = !value.empty() && value.find_first_of(" (){%*\"\\]") == std::string::npos;
  if (atom) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

ImapSession::ImapSession(const std::string& host, int port, const std::string& username, const std::string& password,
                         std::chrono::seconds wait)
    : transport_("imaps", host, port, wait), wait_(wait) {
  if (!transport_.address_ok()) throw core::IoError(transport_.address_problem());
  CURL* curl = transport_.handle();
  curl_easy_setopt(curl, CURLOPT_USERNAME, username.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  // Makes perform stop once connected and logged in, leaving the connection open for
  // curl_easy_send and curl_easy_recv.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) return;
  if (CurlTransport::is_network_failure(code)) throw core::IoError(transport_.failure_text(code));
  // What remains, such as a refused login, is reported as IMAP_FAILED instead of a connection
  // error.
  protocol_failure();
}

// One deadline covers the whole command: partial sends advance sent_total but don't extend the
// time.
void ImapSession::send_all(const std::string& bytes) {
  size_t sent_total = 0;
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  while (sent_total < bytes.size()) {
    size_t sent = 0;
    const CURLcode code =
        curl_easy_send(transport_.handle(), bytes.data() + sent_total, bytes.size() - sent_total, &sent);
    if (code == CURLE_AGAIN) {
      if (!wait_for(transport_.handle(), platform::SocketEvent::Writable, deadline)) {
        throw core::IoError("IMAP 服务器长时间没有响应");
      }
      continue;
    }
    if (code != CURLE_OK) throw core::IoError(transport_.failure_text(code));
    sent_total += sent;
  }
}

void ImapSession::receive_more() {
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  char chunk[16384];
  for (;;) {
    size_t received = 0;
    // TLS may hold decrypted bytes already, so the socket is asked only after curl says it has none.
    const CURLcode code = curl_easy_recv(transport_.handle(), chunk, sizeof chunk, &received);
    if (code == CURLE_OK) {
      // Success with zero bytes is how libcurl reports that the peer closed the connection.
      if (received == 0) throw core::IoError("IMAP 服务器关闭了连接");
      reply_bytes_ += received;
      // The count covers lines and literals alike, so a huge announced literal fails here before
      // it is read in full.
      if (reply_bytes_ > MAX_REPLY_BYTES) protocol_failure();
      // Space is reclaimed only once everything has been consumed; until then consumed_ must
      // remain a valid offset into buffer_.
      if (consumed_ > 0 && consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
      }
      buffer_.append(chunk, received);
      return;
    }
    if (code != CURLE_AGAIN) throw core::IoError(transport_.failure_text(code));
    if (!wait_for(transport_.handle(), platform::SocketEvent::Readable, deadline)) {
      throw core::IoError("IMAP 服务器长时间没有响应");
    }
  }
}

// A CRLF split across two reads is still found, because each search restarts at consumed_ over the
// joined buffer.
std::string ImapSession::read_line() {
  for (;;) {
    const size_t end = buffer_.find("\r\n", consumed_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(consumed_, end - consumed_);
      consumed_ = end + 2;
      return line;
    }
    receive_more();
  }
}

// Literals are taken by count, so line breaks inside them are never mistaken for line ends. A
// count of zero returns at once without touching the socket.
std::string ImapSession::read_bytes(size_t count) {
  while (buffer_.size() - consumed_ < count) receive_more();
  std::string bytes = buffer_.substr(consumed_, count);
  consumed_ += count;
  return bytes;
}

ImapReply read_reply(const std::string& tag, const std::function<std::string()>& next_line,
                     const std::function<std::string(size_t)>& next_bytes) {
  ImapReply reply;
  for (;;) {
    std::string line = next_line();
    // The space after the tag keeps "K1" from matching a line tagged "K10".
    if (line.starts_with(tag + " ")) {
      const std::string status = line.substr(tag.size() + 1, 3);
      // With tag "K1", both "K1 OK done" and the bare "K1 OK" succeed; NO and BAD leave ok false
      // without throwing.
      reply.ok = status == "OK " || (line.size() == tag.size() + 3 && status == "OK");
      return reply;
    }
    if (line.starts_with("+")) protocol_failure();  // nothing we send waits for a continuation
    if (!line.starts_with("* ")) protocol_failure();
    Untagged answer;
    answer.text = line.substr(2);
    size_t size = 0;
    // A line ending in "{5}" is followed by five raw bytes and then the rest of the same answer,
    // which may announce another literal. The loop therefore tests each continuation line, not the
    // joined text.
    while (literal_size(line, size)) {
      answer.literals.push_back(next_bytes(size));
      line = next_line();
      answer.text += line;
    }
    reply.untagged.push_back(std::move(answer));
  }
}

// Each command gets a fresh tag. If an earlier reply was abandoned halfway, its leftover tagged
// line matches neither the new tag nor "* ", and the command fails instead of taking the old
// status as its own.
ImapReply ImapSession::command(const std::string& command) {
  const std::string tag = "K" + std::to_string(next_tag_++);
  send_all(tag + " " + command + "\r\n");
  // The size limit applies to each reply, not to the whole session.
  reply_bytes_ = 0;
  return read_reply(
      tag, [this] { return read_line(); }, [this](size_t count) { return read_bytes(count); });
}

// Swallowing failures lets list_emails call this while handling an exception and still rethrow the
// original one.
void ImapSession::logout() noexcept {
  try {
    command("LOGOUT");
  } catch (...) {
    // The session ends either way.
  }
}

}  // namespace kivo::mail::detail
