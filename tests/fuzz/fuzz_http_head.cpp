// The request head reader shared by the local API and the account service.
#include "fuzz_support.hpp"
#include "server/http_server.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const size_t length = server::request_head_length(bytes);
  KIVO_FUZZ_CHECK(length <= bytes.size());
  if (length == 0) return 0;
  server::Request request;
  if (!server::parse_request_head(bytes.substr(0, length), request)) return 0;
  // What the handlers rely on: the path and query are parts of the target, names have no blanks.
  KIVO_FUZZ_CHECK(!request.method.empty() && !request.target.empty());
  KIVO_FUZZ_CHECK(request.target.compare(0, request.path.size(), request.path) == 0);
  KIVO_FUZZ_CHECK(request.target.find(request.query) != std::string::npos);
  // The parser is handed a changed form of some heads; what comes back is as sent: the target and every
  // field name appear in the head as they are.
  const std::string_view head = bytes.substr(0, length);
  KIVO_FUZZ_CHECK(head.find(request.target) != std::string_view::npos);
  for (const auto& [name, value] : request.headers) {
    KIVO_FUZZ_CHECK(!name.empty() && name.find_first_of(" \t:\r\n") == std::string::npos);
    KIVO_FUZZ_CHECK(head.find(name + ":") != std::string_view::npos);
  }
  (void)request.header("Host");
  (void)request.header("content-length");
  return 0;
}
