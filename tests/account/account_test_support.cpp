/*
 * Prepares the surroundings that the account tests share and the clients they act on. SetUp first
 * directs the application folder, key file and product file into the test's own temporary folder.
 * A client takes its settings from the environment when constructed, so client_at sets the address
 * before creating one, and signed_in_client then logs that client in.
 */
#include "account/account_test_support.hpp"

#include <fstream>

namespace kivo::account::testing {

namespace fs = std::filesystem;

core::Json sign_in_answer(const std::string& access, const std::string& refresh, const std::string& user_id,
                          std::optional<long long> expires_in, const std::string& session) {
  core::Json answer = core::Json::object();
  answer["access_token"] = access;
  answer["refresh_token"] = refresh;
  answer["session_id"] = session;
  answer["user"] = {{"id", user_id}, {"username", "alice"}, {"display_name", "爱丽丝"}};
  if (expires_in) answer["expires_in"] = *expires_in;
  return answer;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so a client constructed next sees
  // the full text.
  std::ofstream(path, std::ios::binary) << text;
}

void AccountTest::SetUp() {
  env_.set("APPDATA", appdata().string());
  env_.set("KIVO_SECRET_KEY_FILE", (dir_.path() / "keys" / "master.key").string());
  env_.set("KIVO_PRODUCT_JSON", (dir_.path() / "product.json").string());
  env_.unset("KIVO_ACCOUNT_SERVER");
  env_.unset("XDG_DATA_HOME");
}

std::unique_ptr<AccountClient> AccountTest::client_at(const std::string& url) {
  env_.set("KIVO_ACCOUNT_SERVER", url);
  return std::make_unique<AccountClient>();
}

std::unique_ptr<AccountClient> AccountTest::signed_in_client(const FakeAccountService& service) {
  auto client = client_at(service.base_url());
  // Nothing here checks the password; the handler's answer alone decides whether the login
  // succeeds.
  client->login("alice", "correct horse battery");
  return client;
}

}  // namespace kivo::account::testing
