/*
 * Checks how the application takes in, stores and reads back its settings. Changes go through
 * update_settings, which normalises or refuses them, and the tests compare the returned view, the
 * typed snapshot and the files on disk. A restart is played by calling make_app again over the
 * same fixture folder. Some tests write through the store instead, which skips the checks, and
 * then restart or call activate_account so that the application reads the file again. Others
 * follow the settings through sign-in, key reports to the account service and the model client.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "account/account_client.hpp"
#include "app/app_fixture.hpp"
#include "core/errors.hpp"
#include "core/hash.hpp"
#include "platform/files.hpp"
#include "storage/local_store.hpp"
#include "support/environment.hpp"
#include "tools/tool_runtime.hpp"

using kivo::core::Json;

namespace {

class SettingsTest : public kivo::testing::AppFixture {};

// Gives the refusal's message, or an empty string when the change was accepted. Only InvalidInput
// is caught, so another exception fails the test instead of passing for a refusal.
std::string failure_of(kivo::app::KivoApplication& app, const Json& values) {
  try {
    app.update_settings(values);
    return "";
  } catch (const kivo::core::InvalidInput& error) {
    return error.what();
  }
}

}  // namespace

// Text is trimmed and numbers are brought into range: steps to 1 to 100, ports to 1 to 65535. A
// fraction is cut, not rounded, so 2.9 becomes 2, and the string "7" is read as a number.
TEST_F(SettingsTest, ChangesAreNormalisedAndClamped) {
  auto app = make_app();
  struct Case {
    Json values;
    std::string field;
    Json stored;
  };
  // One application takes all rows in turn, so each change is laid over those before it. The model
  // from the first row is still there when the file is read at the end.
  std::vector<Case> cases = {
      {{{"model", "  gpt-4.1 \n"}}, "model", "gpt-4.1"},
      {{{"base_url", " https://api.example.com/v1// "}}, "base_url", "https://api.example.com/v1"},
      {{{"max_steps", 0}}, "max_steps", 1},
      {{{"max_steps", 500}}, "max_steps", 100},
      {{{"max_steps", "7"}}, "max_steps", 7},
      {{{"max_steps", 2.9}}, "max_steps", 2},
      {{{"smtp_port", 65536}}, "smtp_port", 65535},
      {{{"imap_port", -3}}, "imap_port", 1},
      {{{"provider_id", "  "}}, "provider_id", "custom"},
      {{{"web_search_provider", " Tavily "}}, "web_search_provider", "tavily"},
      {{{"browser_mode", "EXISTING"}}, "browser_mode", "existing"},
      {{{"shell_policy", "always"}}, "shell_policy", "always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.dump());
    Json view = app->update_settings(c.values);
    EXPECT_EQ(view[c.field], c.stored);
  }
  Json on_disk = Json::parse(kivo::platform::files::read_all(app->store()->settings_path()));
  EXPECT_EQ(on_disk["model"], "gpt-4.1");
  // The file holds the full set of settings, not just the changed ones, so this count has to
  // follow when a stored setting is added or removed.
  EXPECT_EQ(on_disk.size(), 18u);
  EXPECT_FALSE(on_disk.contains("api_key"));
}

TEST_F(SettingsTest, RefusedChangesLeaveTheSettingsAsTheyWere) {
  auto app = make_app();
  std::string missing = (workspace_ / "missing").string();
  struct Case {
    Json values;
    std::string message;
  };
  // The third row pairs a valid write_policy with an invalid computer_policy: neither may be
  // applied. "///" loses its trailing slashes and is then empty, so it gets the same message as a
  // blank model name.
  std::vector<Case> cases = {
      {{{"workspace", missing}}, "项目文件夹不存在：" + missing},
      {{{"read_policy", "Ask"}}, "权限设置无效：read_policy"},
      {{{"write_policy", "ask"}, {"computer_policy", 1}}, "权限设置无效：computer_policy"},
      {{{"web_search_provider", "bing"}}, "联网搜索服务只支持 Brave Search 或 Tavily"},
      {{{"browser_mode", "chrome"}}, "浏览器模式必须是现有浏览器或 Kivo 隔离浏览器"},
      {{{"model", "  "}}, "必须填写模型名称和 API 地址"},
      {{{"base_url", "///"}}, "必须填写模型名称和 API 地址"},
      {{{"base_url", "http://LocalHost:11434/v1"}}, "Kivo 正式版不支持离线本地模型，请配置联网模型服务"},
      {{{"base_url", "http://[::1]:8000"}}, "Kivo 正式版不支持离线本地模型，请配置联网模型服务"},
      {{{"max_steps", "many"}}, "invalid literal for int() with base 10: 'many'"},
  };
  Json before = app->public_settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.dump());
    EXPECT_EQ(failure_of(*app, c.values), c.message);
    EXPECT_EQ(app->public_settings(), before);
  }
}

// The key is trimmed, but the email password keeps its spaces, as they may belong to it. Saved
// without a flag, the API key outlives a restart and the search key does not; the email password
// is saved with its flag set.
TEST_F(SettingsTest, SecretsLiveInTheSecretStoreAndFollowTheRememberFlags) {
  {
    auto app = make_app();
    Json view = app->update_settings({{"api_key", " sk-test-123 "},
                                      {"web_search_key", "search-key"},
                                      {"email_password", " pass word "},
                                      {"remember_email_password", true}});
    EXPECT_TRUE(view["key_configured"]);
    EXPECT_TRUE(view["search_key_configured"]);
    EXPECT_TRUE(view["email_password_configured"]);
    EXPECT_FALSE(view.contains("api_key"));
    EXPECT_EQ(app->snapshot()->api_key, "sk-test-123");
    EXPECT_EQ(app->snapshot()->email_password, " pass word ");
    std::string secrets = kivo::platform::files::read_all(app->store()->root() / "secrets.json");
    // Neither the secrets file nor the settings file may contain the key in readable form.
    EXPECT_EQ(secrets.find("sk-test-123"), std::string::npos);
    EXPECT_EQ(kivo::platform::files::read_all(app->store()->settings_path()).find("sk-test"), std::string::npos);
  }
  auto restarted = make_app();
  Json view = restarted->public_settings();
  EXPECT_TRUE(view["key_configured"]);
  EXPECT_FALSE(view["search_key_configured"]);  // not remembered
  EXPECT_EQ(restarted->snapshot()->email_password, " pass word ");

  // The environment's key wins over the saved one at every start.
  kivo::testing::set_env("KIVO_API_KEY", "env-key");
  auto with_env = make_app();
  EXPECT_EQ(with_env->snapshot()->api_key, "env-key");
  // A key entered on the page replaces the environment's for the running application only; the
  // next start takes the environment's again.
  with_env->update_settings({{"api_key", "page-key"}});
  EXPECT_EQ(with_env->snapshot()->api_key, "page-key");
  EXPECT_EQ(make_app()->snapshot()->api_key, "env-key");
}

TEST_F(SettingsTest, APlainKeyFromAnEarlierVersionMovesIntoTheSecretStore) {
  auto app = make_app();
  auto store = app->store();
  // Writing through the store leaves the key readable in the settings file. The next start must
  // take it out of there and still have it in the snapshot, without losing the model saved beside
  // it.
  store->save_settings({{"model", "old-model"}, {"api_key", "sk-plain"}});
  auto restarted = make_app();
  EXPECT_TRUE(restarted->public_settings()["key_configured"]);
  EXPECT_EQ(restarted->public_settings()["model"], "old-model");
  Json on_disk = Json::parse(kivo::platform::files::read_all(restarted->store()->settings_path()));
  EXPECT_FALSE(on_disk.contains("api_key"));
  EXPECT_EQ(restarted->snapshot()->api_key, "sk-plain");
}

TEST_F(SettingsTest, TheModelClientNeedsAKeyAndARemoteAddress) {
  auto app = make_app();
  // An empty result means that the client was built.
  auto message = [&] {
    try {
      app->make_client();
      return std::string();
    } catch (const kivo::core::InvalidInput& error) {
      return std::string(error.what());
    }
  };
  EXPECT_EQ(message(), "请先打开设置并填写模型 API 密钥。");
  app->update_settings({{"api_key", "k"}});
  EXPECT_EQ(message(), "");
  // Written by hand into the file, a mixed-case local host passes the case-sensitive test.
  auto store = app->store();
  // The whole file is loaded and only the address is changed, so the other settings stay as saved.
  // activate_account then makes the running application read the file again.
  Json file = store->load_settings();
  file["base_url"] = "http://LocalHost:1/v1";
  store->save_settings(file);
  app->activate_account();
  EXPECT_EQ(message(), "");
  file["base_url"] = "http://127.0.0.1:1/v1";
  store->save_settings(file);
  app->activate_account();
  EXPECT_EQ(message(), "Kivo 正式版不支持离线本地模型");
  // This application has no folder chooser, so asking for one must end in the message that tells
  // the user to type the path.
  try {
    app->select_workspace("");
    FAIL();
  } catch (const kivo::core::InvalidInput& error) {
    EXPECT_STREQ(error.what(), "当前运行方式不支持文件夹选择器，请手动填写完整路径");
  }
}

TEST_F(SettingsTest, KeyBindingIsReportedByFingerprintOnlyWhileSignedIn) {
  auto app = make_app();
  app->update_settings({{"api_key", "abc"}});  // not signed in: nothing to report
  sign_in(*app);
  std::string user_id = app->account().user()["id"].get<std::string>();
  // Reads the service's own records anew on each call, so every check sees the state after the
  // latest save.
  auto bindings = [&] { return service_->service().store().key_bindings.for_user(user_id); };
  // Signing in does not report the key that was saved before it.
  EXPECT_TRUE(bindings().empty());

  app->update_settings({{"provider_id", "deepseek"}, {"model", "m1"}, {"api_key", "abc"}});
  ASSERT_EQ(bindings().size(), 1u);
  EXPECT_EQ(bindings()[0].key_fingerprint, kivo::core::sha256_hex("abc"));
  // The key has only three characters, so its last four are the whole key.
  EXPECT_EQ(bindings()[0].key_last4, "abc");
  EXPECT_EQ(bindings()[0].provider_id, "deepseek");

  // A save that leaves the key alone reports it again.
  std::string reported_at = bindings()[0].updated_at;
  app->update_settings({{"workspace", workspace_.string()}});
  ASSERT_EQ(bindings().size(), 1u);
  // The times are compared as text, and the later one must sort after the earlier.
  EXPECT_GT(bindings()[0].updated_at, reported_at);

  // An empty key sends nothing.
  app->update_settings({{"api_key", ""}, {"model", "m3"}});
  EXPECT_EQ(bindings().size(), 1u);
  // The same save changed the model to m3, so m1 here shows that the record was not written again.
  EXPECT_EQ(bindings()[0].model, "m1");

  // Saved with a key while the service is unreachable: the report fails, the change still succeeds.
  service_->stop();
  Json view = app->update_settings({{"model", "m2"}, {"api_key", "sk-offline"}});
  EXPECT_EQ(view["model"], "m2");
  EXPECT_TRUE(view["key_configured"]);
  // A new start reads the model from disk, which shows that the failed report did not keep the
  // save from happening.
  EXPECT_EQ(make_app()->snapshot()->model, "m2");
}

TEST_F(SettingsTest, AWorkspaceThatIsGoneRefusesEveryChangeUntilItIsFixed) {
  std::filesystem::path folder = workspace_ / "sub";
  std::filesystem::create_directories(folder);
  auto app = make_app();
  // The path goes in with a ".." in it and must come back in its canonical form.
  app->update_settings({{"workspace", (workspace_ / "sub" / ".." / "sub").string()}});
  EXPECT_EQ(app->public_settings()["workspace"], std::filesystem::canonical(folder).string());
  std::filesystem::remove(folder);
  // The change names only the model, yet the stored workspace is checked with it. A change must
  // therefore bring a valid folder along, as the one below does, to get through.
  EXPECT_EQ(failure_of(*app, {{"model", "other"}}), "项目文件夹不存在：" + folder.string());
  EXPECT_NE(app->public_settings()["model"], "other");
  app->update_settings({{"model", "other"}, {"workspace", workspace_.string()}});
  EXPECT_EQ(app->public_settings()["model"], "other");
}

TEST_F(SettingsTest, SignInSwitchesToTheAccountsOwnFolder) {
  auto app = make_app();
  auto anonymous = app->store()->root();
  EXPECT_EQ(anonymous.filename(), "anonymous");
  // This model belongs to the anonymous folder. After sign-in the account's own settings apply,
  // and the value must not have come along.
  app->update_settings({{"model", "anonymous-model"}});
  sign_in(*app);
  std::string user_id = app->account().user()["id"].get<std::string>();
  EXPECT_EQ(app->store()->root(), std::filesystem::canonical(app->account().root() / "accounts" / user_id));
  EXPECT_NE(app->public_settings()["model"], "anonymous-model");
  app->create_session();

  // The sign-in and the session both survive a restart. Signing out leads back to the same
  // anonymous folder as at the beginning.
  auto restarted = make_app();
  EXPECT_TRUE(restarted->signed_in());
  EXPECT_EQ(restarted->list_sessions()["sessions"].size(), 1u);
  restarted->logout_account();
  EXPECT_FALSE(restarted->signed_in());
  EXPECT_EQ(restarted->store()->root(), anonymous);
}

TEST_F(SettingsTest, StoredValuesNobodyCheckedAreShownAsTheyAreAndReadWithTheirFallbacks) {
  using kivo::config::Policy;
  auto app = make_app();
  // Most rows hold a wrong type or a wrong case. "never" and 2525 are valid and show that good
  // values beside them are still read.
  const Json stored = {{"read_policy", "Always"}, {"write_policy", "never"},   {"shell_policy", 5},
                       {"smtp_port", "不是数字"}, {"imap_port", 2525},         {"max_steps", Json::array()},
                       {"email_address", 42},     {"browser_mode", "Existing"}};
  app->store()->save_settings(stored);
  const std::string file = kivo::platform::files::read_all(app->store()->settings_path());
  app->activate_account();
  // Reading the settings must not repair the file: it stays the same byte for byte.
  EXPECT_EQ(kivo::platform::files::read_all(app->store()->settings_path()), file);

  const Json view = app->public_settings();
  for (const auto& [name, value] : stored.items()) EXPECT_EQ(view[name], value) << name;

  // The view gives the raw values, while the snapshot gives usable ones: an unreadable port falls
  // back to 465, unreadable steps to the configured number, and the number 42 becomes text.
  // "Existing" keeps its capital, because only update_settings lowers the case.
  const auto settings = app->snapshot();
  EXPECT_EQ(settings->read_policy, Policy::Ask);  // a word that names none asks
  EXPECT_EQ(settings->write_policy, Policy::Never);
  EXPECT_EQ(settings->shell_policy, Policy::Ask);
  EXPECT_EQ(settings->smtp_port, 465);
  EXPECT_EQ(settings->imap_port, 2525);
  EXPECT_EQ(settings->max_steps, config().max_steps);
  EXPECT_EQ(settings->email_address, "42");
  EXPECT_EQ(settings->browser_mode, "Existing");

  // The runtime must receive the values after their fallbacks, not the raw ones from the file. No
  // tool is run here, so it needs no approval callback.
  const kivo::tools::ToolRuntime runtime = app->make_runtime(nullptr);
  EXPECT_EQ(runtime.read_policy, Policy::Ask);
  EXPECT_EQ(runtime.write_policy, Policy::Never);
  EXPECT_EQ(runtime.shell_policy, Policy::Ask);
  EXPECT_EQ(runtime.smtp_port, 465);
  EXPECT_EQ(runtime.email_address, "42");
}
