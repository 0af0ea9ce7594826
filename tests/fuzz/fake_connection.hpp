#pragma once
// A connection over bytes already received: the parsed head and what followed it.
#include <string>

#include "core/errors.hpp"
#include "server/http_server.hpp"

namespace kivo::fuzz {

class BufferConnection final : public server::Connection {
 public:
  BufferConnection(server::Request request, std::string rest) : request_(std::move(request)), rest_(std::move(rest)) {}

  const server::Request& request() const override { return request_; }

  // The client closes after what it sent, as a real one would when it lies about the length.
  std::string read_body(size_t length) override {
    if (length > rest_.size() - used_) throw core::IoError("请求内容不完整");
    std::string body = rest_.substr(used_, length);
    used_ += length;
    return body;
  }

  bool write(std::string_view bytes) override {
    written_.append(bytes);
    return true;
  }

  const std::string& written() const { return written_; }

 private:
  server::Request request_;
  std::string rest_;
  size_t used_ = 0;
  std::string written_;
};

// Splits `bytes` at the end of the request head as the server does. False when there is no complete head
// or it is not HTTP (the server answers 400 itself then).
inline bool split_request(std::string_view bytes, server::Request& request, std::string& rest) {
  const size_t length = server::request_head_length(bytes);
  if (length == 0) return false;
  if (!server::parse_request_head(bytes.substr(0, length), request)) return false;
  rest = std::string(bytes.substr(length));
  return true;
}

}  // namespace kivo::fuzz
