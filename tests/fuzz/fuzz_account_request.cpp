// The account service's request handling as a connection meets it: route matching, Content-Length,
// the JSON body and each route's body reader, over a real store in a scratch database.
#include "account_service/service.hpp"
#include "fake_connection.hpp"
#include "fuzz_support.hpp"

using namespace kivo;

namespace {

account_service::AccountService& service() {
  static account_service::AccountService* instance = [] {
    account_service::ServiceOptions options;
    options.db_path = (fuzz::scratch() / "accounts.db").string();
    options.log_requests = false;
    // The cheapest hashing the hasher accepts: the fuzzer is after the readers, not the hash.
    options.argon2.time_cost = 1;
    options.argon2.memory_kib = 8;
    options.argon2.parallelism = 1;
    return new account_service::AccountService(options);
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::Request request;
  std::string rest;
  if (!fuzz::split_request(fuzz::as_text(data, size), request, rest)) return 0;
  request.client_address = "127.0.0.1";
  fuzz::BufferConnection connection(request, rest);
  service().handle(connection);
  // Every request is answered, and never with a server failure.
  const std::string& answer = connection.written();
  KIVO_FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.0 ", 0) == 0);
  KIVO_FUZZ_CHECK(answer.find("HTTP/1.0 500") != 0);
  return 0;
}
