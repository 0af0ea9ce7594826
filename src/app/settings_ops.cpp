/*
 * Loads, changes and uses the account settings of KivoApplication. load_account_settings merges
 * defaults, the settings file, the environment and the secret store into settings_, and
 * update_settings checks a change against that record, puts it in effect and then saves it. Both
 * replace settings_ under settings_lock_, and the readers work on the copy that snapshot()
 * returns. make_client builds a model client from such a copy for the connection test and the
 * model list.
 */
#include <cstdlib>
#include <filesystem>

#include "account/account_client.hpp"
#include "app/application.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"
#include "model/providers.hpp"
#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"

namespace kivo::app {

namespace {

using core::Json;
namespace text = core::text;

const char* const kPolicies[] = {"read_policy",    "write_policy",  "shell_policy",
                                 "network_policy", "memory_policy", "computer_policy"};

// Copied into a string because the buffer getenv returns may change with later environment calls.
// A variable that is set but empty still yields a value, not nullopt.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A value from the page as text; numbers and the like are taken in their printed form.
std::string as_text(const Json& value) { return value.is_null() ? "" : core::json::to_text(value); }

// The error_code overload keeps is_directory from throwing: a missing path, a plain file and a
// path that cannot be examined all end in the same InvalidInput. The resolved path is returned, so
// that form is what gets stored.
std::string resolved_folder(const std::string& path_text, const std::string& missing_message) {
  std::filesystem::path path = core::files::resolve_user_path(path_text);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) throw core::InvalidInput(missing_message + path.string());
  return path.string();
}

// Out-of-range numbers are pulled to the nearest bound instead of refused: with 1 to 100, 500
// becomes 100 and 0 becomes 1.
long long clamped(const Json& value, long long low, long long high) {
  long long number = core::json::whole_number(value);
  return std::clamp(number, low, high);
}

// A plain substring test, so scheme, port and path need no parsing. It is case-sensitive.
bool names_local_host(const std::string& address) {
  return text::contains(address, "localhost") || text::contains(address, "127.0.0.1") ||
         text::contains(address, "[::1]");
}

}  // namespace

// Later sources override earlier ones: base configuration, then the settings file, then
// environment and secret store for the three secrets. Stored values are taken without the checks
// update_settings makes.
void KivoApplication::load_account_settings() {
  auto store = this->store();
  auto secrets = this->secrets();
  Json saved = store->load_settings();
  if (!saved.is_object()) saved = Json::object();
  if (saved.contains("api_key")) {
    // A key kept in plain text by an earlier version moves into the secret store.
    Json plain = saved["api_key"];
    saved.erase("api_key");
    std::string key = as_text(plain);
    // The secret is written before the file is saved without it. If set() throws, the file still
    // holds the key and the next load tries again.
    if (!key.empty()) {
      secrets->set(storage::MODEL_API_KEY_SECRET, key);
      store->save_settings(saved);
    }
  }
  // Starting from the defaults gives the record every field, even when the file is empty or lacks
  // newer ones.
  SettingsRecord record = default_settings(base_config_);
  for (const auto& name : settings_fields()) {
    if (is_secret_field(name)) continue;
    if (saved.contains(name)) record[name] = saved[name];
  }
  // The first source that applies wins: KIVO_API_KEY, OPENAI_API_KEY, the stored secret, the base
  // configuration. A variable that is set but empty also ends the search, while an empty stored
  // secret falls through.
  if (auto key = env("KIVO_API_KEY"))
    record["api_key"] = *key;
  else if (auto openai = env("OPENAI_API_KEY"))
    record["api_key"] = *openai;
  else if (std::string secret = secrets->get(storage::MODEL_API_KEY_SECRET); !secret.empty())
    record["api_key"] = secret;
  else
    record["api_key"] = base_config_.api_key;
  record["web_search_key"] = secrets->get(storage::WEB_SEARCH_KEY_SECRET);
  record["email_password"] = secrets->get(storage::EMAIL_PASSWORD_SECRET);
  // Taken only for the swap; the file and secret reads above run without holding up snapshot().
  std::lock_guard lock(settings_lock_);
  settings_ = std::move(record);
}

// Returns a copy, so the caller keeps one consistent set of values while another thread changes
// the settings.
SettingsRecord KivoApplication::snapshot() const {
  std::lock_guard lock(settings_lock_);
  return settings_;
}

Json KivoApplication::public_settings() const { return public_view(snapshot()); }

// `values` may hold just the changed fields; the rest come from the current record, and the merged
// result is checked as a whole. A bad value that was loaded earlier can therefore refuse a change
// to some other field.
Json KivoApplication::update_settings(const Json& values) {
  SettingsRecord record;
  {
    // Held until the file is saved, so two changes cannot mix their fields or save in the wrong
    // order. snapshot() on other threads waits meanwhile.
    std::lock_guard lock(settings_lock_);
    // The work is done on a copy, so a check that throws leaves the settings in effect untouched.
    record = settings_;
    for (const auto& name : settings_fields())
      if (values.contains(name)) record[name] = values[name];

    if (values.contains("email_password")) record["email_password"] = as_text(values["email_password"]);
    // Checked on every change, not only when given: a run must never start in a folder that is gone.
    record["workspace"] = resolved_folder(as_text(record["workspace"]), "项目文件夹不存在：");
    for (const char* policy : kPolicies) {
      // A value that is not a string is tested as an empty word, so it reaches the policy check
      // instead of failing in get().
      std::string value = record[policy].is_string() ? record[policy].get<std::string>() : "";
      if (!config::is_policy(value)) throw core::InvalidInput(std::string("权限设置无效：") + policy);
    }
    record["model"] = text::trim(as_text(record["model"]));
    std::string base_url = text::trim(as_text(record["base_url"]));
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    record["base_url"] = base_url;
    std::string provider = text::trim(as_text(record["provider_id"]));
    record["provider_id"] = provider.empty() ? "custom" : provider;
    record["api_key"] = text::trim(as_text(record["api_key"]));
    record["web_search_key"] = text::trim(as_text(record["web_search_key"]));
    // Trimmed and casefolded before the comparison, so " Brave " is accepted and stored as
    // "brave".
    std::string search = text::casefold(text::trim(as_text(record["web_search_provider"])));
    if (search != "brave" && search != "tavily") throw core::InvalidInput("联网搜索服务只支持 Brave Search 或 Tavily");
    record["web_search_provider"] = search;
    std::string browser = text::casefold(text::trim(as_text(record["browser_mode"])));
    if (browser != "existing" && browser != "isolated")
      throw core::InvalidInput("浏览器模式必须是现有浏览器或 Kivo 隔离浏览器");
    record["browser_mode"] = browser;
    record["max_steps"] = clamped(record["max_steps"], 1, 100);
    record["smtp_port"] = clamped(record["smtp_port"], 1, 65535);
    record["imap_port"] = clamped(record["imap_port"], 1, 65535);
    // Placed after trimming, so a field holding only blanks counts as missing.
    if (record["model"].get<std::string>().empty() || base_url.empty())
      throw core::InvalidInput("必须填写模型名称和 API 地址");
    // Only the tested copy is casefolded; the stored address keeps its spelling.
    if (names_local_host(text::casefold(base_url)))
      throw core::InvalidInput("Kivo 正式版不支持离线本地模型，请配置联网模型服务");

    settings_ = record;  // in effect for this launch from here on, even if saving fails below

    auto store = this->store();
    auto secrets = this->secrets();
    // Written only when this change carries a key, so a key taken from the environment is not
    // copied into the store by a change to other fields.
    if (values.contains("api_key")) secrets->set(storage::MODEL_API_KEY_SECRET, record["api_key"].get<std::string>());
    // Without the remember flag the new key works until the next load, and the removal keeps an
    // older stored key from coming back then.
    if (values.contains("web_search_key")) {
      if (core::json::flag(values, "remember_search_key"))
        secrets->set(storage::WEB_SEARCH_KEY_SECRET, record["web_search_key"].get<std::string>());
      else
        secrets->remove(storage::WEB_SEARCH_KEY_SECRET);
    }
    if (values.contains("email_password")) {
      // The password is kept exactly as typed: blanks may be part of it.
      std::string password = record["email_password"].get<std::string>();
      if (core::json::flag(values, "remember_email_password"))
        secrets->set(storage::EMAIL_PASSWORD_SECRET, password);
      else
        secrets->remove(storage::EMAIL_PASSWORD_SECRET);
    }
    Json file = Json::object();
    for (const auto& name : settings_fields())
      if (!is_secret_field(name)) file[name] = record[name];
    store->save_settings(file);
  }
  // Runs after settings_lock_ is released, so a slow report does not block readers of the
  // settings.
  std::string key = record["api_key"].get<std::string>();
  if (!key.empty() && account_->has_user()) {
    try {
      report_key_binding(record["provider_id"].get<std::string>(), record["model"].get<std::string>(), key);
    } catch (const std::exception&) {
      // The report never fails a settings change, whatever the service (or a portal in front of it)
      // answered.
    }
  }
  return public_view(record);
}

// Only answers with a folder; the setting itself changes when that path is passed to
// update_settings.
Json KivoApplication::select_workspace(const std::string& current) {
  if (!workspace_picker_) throw core::InvalidInput("当前运行方式不支持文件夹选择器，请手动填写完整路径");
  std::string start = current.empty() ? setting_text(snapshot(), "workspace") : current;
  std::optional<std::string> chosen = workspace_picker_(start);
  Json answer = Json::object();
  // Closing the picker without a choice is not an error: the answer carries an empty workspace.
  if (!chosen || chosen->empty()) {
    answer["workspace"] = "";
    return answer;
  }
  answer["workspace"] = resolved_folder(*chosen, "选择的文件夹不存在：");
  return answer;
}

// Address, key and model come from one snapshot, so a change made meanwhile cannot pair a new
// address with an old key.
std::unique_ptr<model::ChatClient> KivoApplication::make_client() {
  SettingsRecord settings = snapshot();
  Json provider = model::get_provider(setting_text(settings, "provider_id"));
  std::string base_url = setting_text(settings, "base_url");
  // Checked here as well because loaded settings have not been through update_settings.
  if (names_local_host(base_url)) throw core::InvalidInput("Kivo 正式版不支持离线本地模型");
  std::string key = setting_text(settings, "api_key");
  if (key.empty()) throw core::InvalidInput("请先打开设置并填写模型 API 密钥。");
  return std::make_unique<model::ProviderChatClient>(base_url, key, setting_text(settings, "model"),
                                                     model::parse_protocol(core::json::text(provider, "protocol")));
}

// Success means that chat() returned: the reply's wording is passed on but not compared, and a
// failure reaches the caller as an exception.
Json KivoApplication::test_model() {
  auto client = make_client();
  Json messages = Json::array({Json{{"role", "system"}, {"content", "请只回复：Kivo 连接成功"}},
                               Json{{"role", "user"}, {"content", "测试连接"}}});
  Json reply = client->chat(messages, Json::array());
  Json answer = Json::object();
  answer["ok"] = true;
  const Json* content = core::json::find(reply, "content");
  answer["message"] = content && content->is_string() ? content->get<std::string>() : "";
  return answer;
}

Json KivoApplication::discover_models() {
  auto client = make_client();
  // The cast gives null for a client of another type, which then yields an empty list instead of
  // an error.
  auto* compatible = dynamic_cast<model::ProviderChatClient*>(client.get());
  Json answer = Json::object();
  answer["models"] = compatible ? compatible->list_models_json() : Json::array();
  return answer;
}

}  // namespace kivo::app
