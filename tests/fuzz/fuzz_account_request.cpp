// The account service's request handling as a connection meets it: route matching, Content-Length,
// the JSON body and each route's body reader, over a real store in a scratch database.
#include "account_service/service.hpp"
#include "core/json.hpp"
#include "fake_connection.hpp"
#include "fuzz_support.hpp"

using namespace kivo;

namespace {

struct Signed {
  account_service::AccountService* service;
  std::string access_token;
  std::string refresh_token;
};

// Answers one request given as bytes; the body of the answer.
std::string answer_body(account_service::AccountService& service, std::string_view bytes) {
  server::Request request;
  std::string rest;
  if (!fuzz::split_request(bytes, request, rest)) return "";
  request.client_address = "127.0.0.1";
  fuzz::BufferConnection connection(request, rest);
  service.handle(connection);
  const size_t body = connection.written().find("\r\n\r\n");
  return body == std::string::npos ? "" : connection.written().substr(body + 4);
}

// A service over a scratch database with one registered account, so that "@access@" and "@refresh@" in
// an input can stand for its tokens and the routes behind sign-in are reached too.
Signed& signed_in() {
  static Signed state = [] {
    account_service::ServiceOptions options;
    options.db_path = (fuzz::scratch() / "accounts.db").string();
    options.log_requests = false;
    // The cheapest hashing the hasher accepts: the fuzzer is after the readers, not the hash.
    options.argon2.time_cost = 1;
    options.argon2.memory_kib = 8;
    options.argon2.parallelism = 1;
    auto* service = new account_service::AccountService(options);
    const std::string body = R"({"username":"fuzzer","password":"correct horse 9"})";
    const std::string request =
        "POST /api/auth/register HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto tokens = core::try_parse_json(answer_body(*service, request));
    auto text = [&](const char* name) { return tokens ? core::json::text(*tokens, name) : std::string(); };
    return Signed{service, text("access_token"), text("refresh_token")};
  }();
  return state;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Signed& state = signed_in();
  std::string bytes(fuzz::as_text(data, size));
  bytes = replace_all(replace_all(std::move(bytes), "@access@", state.access_token), "@refresh@", state.refresh_token);
  server::Request request;
  std::string rest;
  if (!fuzz::split_request(bytes, request, rest)) return 0;
  request.client_address = "127.0.0.1";
  fuzz::BufferConnection connection(request, rest);
  state.service->handle(connection);
  // Every request is answered, and never with a server failure.
  const std::string& answer = connection.written();
  KIVO_FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.0 ", 0) == 0);
  KIVO_FUZZ_CHECK(answer.find("HTTP/1.0 500") != 0);
  return 0;
}
