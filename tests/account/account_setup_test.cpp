// Construction: the root folder, the service address, account.json and the legacy migration.
#include "account/account_test_support.hpp"
#include "core/base64.hpp"
#include "platform/secret_protection.hpp"
#include "support/file_modes.hpp"
#include "support/skip.hpp"

namespace kivo::account::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

struct RootCase {
  const char* name;
  bool legacy_exists;
  bool current_exists;
  const char* expected;
};

// The legacy folder wins only when it stands alone. As soon as the current one exists, with or
// without the legacy one beside it, the current one is used, and with neither present the client
// makes the current one.
TEST_F(AccountTest, RootFolderPrefersKivoAndFallsBackToTheLegacyFolderOnlyAlone) {
  const RootCase cases[] = {
      {"neither", false, false, "Kivo"},
      {"only legacy", true, false, "Tulo"},
      {"both", true, true, "Kivo"},
      {"only current", false, true, "Kivo"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty application folder because constructing a client creates its
    // root. Without the wipe, the "neither" row would leave Kivo behind, and "only legacy" would
    // then find both folders and get Kivo instead of Tulo.
    fs::remove_all(appdata());
    fs::create_directories(appdata());
    if (c.legacy_exists) fs::create_directories(appdata() / "Tulo");
    if (c.current_exists) fs::create_directories(appdata() / "Kivo");
    AccountClient client;
    EXPECT_EQ(client.root(), appdata() / c.expected);
    EXPECT_EQ(client.state_path(), appdata() / c.expected / "account.json");
    EXPECT_TRUE(fs::is_directory(client.root()));
  }
}

TEST_F(AccountTest, RootFolderWithoutAppdataIsTheDataFolderAndAGivenRootWins) {
  const fs::path nested = dir_.path() / "given" / "deeper";
  AccountClient given(nested);
  EXPECT_EQ(given.root(), nested);
  EXPECT_TRUE(fs::is_directory(nested));
  // Nobody has signed in under this root, so user data goes to the shared "anonymous" folder
  // rather than to one named after a user id.
  EXPECT_EQ(given.user_data_root(), nested / "accounts" / "anonymous");

  KIVO_SKIP_ON_WINDOWS("the data folder without APPDATA is Linux's (XDG_DATA_HOME, ~/.local/share)");
  // SetUp points APPDATA at the test folder, so it has to go before the fallbacks can be reached.
  // XDG_DATA_HOME is removed in turn further down, because HOME counts only when both are missing.
  env_.unset("APPDATA");
  env_.set("XDG_DATA_HOME", (dir_.path() / "xdg").string());
  EXPECT_EQ(AccountClient().root(), dir_.path() / "xdg" / "Kivo");
  env_.unset("XDG_DATA_HOME");
  env_.set("HOME", (dir_.path() / "home").string());
  EXPECT_EQ(AccountClient().root(), dir_.path() / "home" / ".local" / "share" / "Kivo");
}

TEST_F(AccountTest, AddressComesFromProductFileThenEnvironmentWithoutTrailingSlashes) {
  // SetUp has cleared the environment variable and no product file has been written yet, so only
  // the built-in default is left.
  EXPECT_EQ(AccountClient().server_url(), std::string(default_account_server()));

  // Both trailing slashes must go, not just the last one, and the unrelated key "x" must not
  // disturb the reading.
  write_text(dir_.path() / "product.json", R"({"account_server": "https://product.example/kivo//", "x": 1})");
  AccountClient from_product;
  EXPECT_EQ(from_product.server_url(), "https://product.example/kivo");
  EXPECT_EQ(from_product.default_server_url(), "https://product.example/kivo");

  // The product file is still on disk here, so this shows that the environment takes precedence
  // over it.
  env_.set("KIVO_ACCOUNT_SERVER", "https://env.example/kivo/");
  EXPECT_EQ(AccountClient().server_url(), "https://env.example/kivo");

  // While the variable is set it hides the product file, and the broken contents below would never
  // decide the address.
  env_.unset("KIVO_ACCOUNT_SERVER");
  // Text that is not JSON, JSON that is not an object, and an address that is not a string: each
  // falls back to the default instead of making the constructor throw.
  for (const char* broken : {"not json", "[1, 2]", R"({"account_server": 5})"}) {
    SCOPED_TRACE(broken);
    write_text(dir_.path() / "product.json", broken);
    EXPECT_EQ(AccountClient().server_url(), std::string(default_account_server()));
  }
}

TEST_F(AccountTest, StateFileKeepsTheRefreshTokenOnlyProtected) {
  FakeAccountService service(
      [](const FakeRequest&) { return json_response(200, sign_in_answer("access-secret-1", "refresh-secret-1")); });
  auto client = signed_in_client(service);
  const std::string text = read_text(client->state_path());
  EXPECT_EQ(text.find("refresh-secret-1"), std::string::npos);
  EXPECT_EQ(text.find("access-secret-1"), std::string::npos);
  EXPECT_NE(text.find("爱丽丝"), std::string::npos) << "non-ASCII is written as it is";
  EXPECT_NE(text.find("\n  \"server_url\""), std::string::npos) << "indented by 2";
  EXPECT_NE(text.back(), '\n');

  const Json saved = core::parse_json(text);
  std::vector<std::string> keys;
  for (const auto& item : saved.items()) keys.push_back(item.key());
  // Comparing the whole list pins the order as well as the names, and a key added for the access
  // token or its expiry would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"server_url", "refresh_token", "session_id", "username", "user"}));
  EXPECT_EQ(saved["server_url"], service.base_url());
  EXPECT_EQ(saved["session_id"], "s-1");
  EXPECT_EQ(saved["username"], "alice");
  EXPECT_EQ(saved["user"]["id"], "u-1");
  // The stored text is not the token, yet unprotecting it gives the token back, which is what lets
  // a later launch resume.
  EXPECT_EQ(platform::unprotect(saved["refresh_token"].get<std::string>()), "refresh-secret-1");
  // The sign-in record and its folder are the user's alone.
  if (kivo::testing::HAS_PERMISSION_BITS) {
    EXPECT_EQ(fs::status(client->state_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(client->root()).permissions(), fs::perms::owner_all);
  }

  // A new launch resumes the sign-in without an access token.
  AccountClient again;
  // The environment still holds the same APPDATA and service address, so this second client reads
  // the file the first one wrote. The refresh token makes it authenticated, but it is not
  // connected because the access token was never saved.
  const Json status = again.status();
  EXPECT_TRUE(status["authenticated"].get<bool>());
  EXPECT_FALSE(status["connected"].get<bool>());
  EXPECT_EQ(status["user"]["username"], "alice");
  EXPECT_EQ(again.user_data_root(), again.root() / "accounts" / "u-1");
}

TEST_F(AccountTest, DamagedSavedTokenLeavesAStaleRecord) {
  const Json user = {{"id", "u-7"}, {"username", "bob"}};
  // The first token cannot be decoded at all. The second is valid base64, but its 40 bytes of 'x'
  // were not produced by the protection, so it fails one step later.
  const Json cases[] = {
      {{"server_url", "https://a.example"}, {"refresh_token", "%%%not base64"}, {"session_id", "s"}, {"user", user}},
      {{"server_url", "https://a.example"},
       {"refresh_token", core::base64::encode(std::string(40, 'x'))},
       {"session_id", "s"},
       {"user", user}},
  };
  for (const Json& saved : cases) {
    write_text(root() / "account.json", core::dumps(saved));
    AccountClient client;
    EXPECT_EQ(client.server_url(), "https://a.example");
    EXPECT_EQ(client.session_id(), "s");
    // Losing the token costs only the sign-in: the user stays known, so the data folder is still
    // accounts/u-7 and does not fall back to the anonymous one.
    EXPECT_TRUE(client.has_user());
    EXPECT_FALSE(client.authenticated());
    EXPECT_EQ(client.user_data_root(), client.root() / "accounts" / "u-7");
  }
  // An empty file, a cut-off object and JSON of the wrong kind all count as no saved state.
  for (const char* broken : {"", "{", "[]", "\"text\""}) {
    write_text(root() / "account.json", broken);
    AccountClient client;
    EXPECT_FALSE(client.has_user());
    EXPECT_EQ(client.server_url(), std::string(default_account_server()));
  }
}

TEST_F(AccountTest, LegacyLoopbackAddressMigratesToTheConfiguredOne) {
  const Json user = {{"id", "u-9"}, {"username", "carol"}};
  // A properly protected token is used, so when it disappears below the change of address is the
  // cause, not a failed decryption.
  const std::string token = platform::protect("old-refresh", "Kivo Account");
  const Json saved = {{"server_url", "http://localhost:8788/"},
                      {"refresh_token", token},
                      {"session_id", "s-9"},
                      {"username", "carol"},
                      {"user", user}};
  write_text(root() / "account.json", core::dumps(saved));

  auto migrated = client_at("https://accounts.example/kivo");
  EXPECT_EQ(migrated->server_url(), "https://accounts.example/kivo");
  EXPECT_TRUE(migrated->has_user());
  EXPECT_FALSE(migrated->authenticated());
  // The file is read back with no call that would save it in between, so the constructor itself
  // must have written the migrated record. The token is blanked, while session and user stay.
  const Json rewritten = core::parse_json(read_text(root() / "account.json"));
  EXPECT_EQ(rewritten["server_url"], "https://accounts.example/kivo");
  EXPECT_EQ(rewritten["refresh_token"], "");
  EXPECT_EQ(rewritten["session_id"], "s-9");
  EXPECT_EQ(rewritten["user"], user);

  // With that same loopback address configured nothing moves.
  write_text(root() / "account.json", core::dumps(saved));
  // The saved address ends in a slash and the configured one does not. They still count as the
  // same address, so the sign-in survives.
  auto kept = client_at("http://localhost:8788");
  EXPECT_EQ(kept->server_url(), "http://localhost:8788");
  EXPECT_TRUE(kept->authenticated());
  // The protected text is compared rather than the decrypted token, so the stored value must be
  // unchanged to the byte.
  EXPECT_EQ(core::parse_json(read_text(root() / "account.json"))["refresh_token"], token);
}

}  // namespace
}  // namespace kivo::account::testing
