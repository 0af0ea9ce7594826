/*
 * Keeps the settings in effect as an immutable snapshot that readers share by pointer. load builds
 * one from defaults, file, environment and secret store; update merges and checks a change,
 * publishes a new snapshot and only then writes secrets and file. change_mutex_ lets one writer
 * publish at a time, while current_mutex_ guards just the pointer, so readers do not wait for
 * storage. Where both are held, change_mutex_ is taken first.
 */
#include "app/settings_service.hpp"

#include <algorithm>
#include <filesystem>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"

namespace kivo::app {

namespace {

using core::Json;
namespace text = core::text;

const char* const kPolicies[] = {"read_policy",    "write_policy",  "shell_policy",
                                 "network_policy", "memory_policy", "computer_policy"};

std::optional<std::string> env(const char* name) { return platform::environment_variable(name); }

// A value from the page as text; numbers and the like are taken in their printed form.
std::string as_text(const Json& value) { return value.is_null() ? "" : core::json::to_text(value); }

// A path that cannot be examined is treated like a missing one, since the error_code overload
// returns false instead of throwing. The result is the resolved path in UTF-8, the form the
// settings keep.
std::string resolved_folder(const std::string& path_text, const std::string& missing_message) {
  std::filesystem::path path = platform::files::resolve_user_path(path_text);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    throw core::InvalidInput(missing_message + platform::files::utf8_path(path));
  return platform::files::utf8_path(path);
}

// Pulls a number to the nearest bound instead of refusing it: 70000 as a port becomes 65535.
long long clamped(const Json& value, long long low, long long high) {
  long long number = core::json::whole_number(value);
  return std::clamp(number, low, high);
}

}  // namespace

// current_ starts from an empty record so that snapshot() has a valid pointer before load(),
// though its record has no fields yet. Its initialiser reads base_config_, so base_config_ must
// stay declared ahead of current_ in the class.
SettingsService::SettingsService(config::Config base_config, StoreSource store, SecretsSource secrets,
                                 WorkspacePicker picker)
    : base_config_(std::move(base_config)),
      store_(std::move(store)),
      secrets_(std::move(secrets)),
      picker_(std::move(picker)),
      current_(std::make_shared<const Settings>(Settings::read(Json::object(), base_config_.max_steps))) {}

// Each store is fetched once and kept for the whole load, so all reads and the key's move concern
// the same account even if the active one switches meanwhile.
void SettingsService::load() {
  auto store = store_();
  auto secrets = secrets_();
  Json saved = store->load_settings();
  if (!saved.is_object()) saved = Json::object();
  if (saved.contains("api_key")) {
    // A key kept in plain text by an earlier version moves into the secret store.
    Json plain = saved["api_key"];
    saved.erase("api_key");
    std::string key = as_text(plain);
    // Stored as a secret first, then removed from the file: a failure in set() leaves the file's
    // copy in place.
    if (!key.empty()) {
      secrets->set(storage::MODEL_API_KEY_SECRET, key);
      store->save_settings(saved);
    }
  }
  Json record = default_settings(base_config_);
  for (const auto& name : settings_fields()) {
    // Secret fields found in the file are ignored; their values are filled in below from the
    // environment and the secret store.
    if (is_secret_field(name)) continue;
    if (saved.contains(name)) record[name] = saved[name];
  }
  // Environment variables outrank the stored secret, and the base configuration is the last
  // resort. A key from the environment is used but not written to the store here.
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
  // Built before the locks are taken, so they cover only the pointer swap, and a failure up to
  // here leaves the old snapshot in effect.
  auto loaded = std::make_shared<const Settings>(Settings::read(std::move(record), base_config_.max_steps));
  std::lock_guard change(change_mutex_);
  std::lock_guard lock(current_mutex_);
  current_ = std::move(loaded);
}

// The lock covers only copying the pointer. The object behind it is const and stays alive while a
// caller holds it, so a run can go on with its snapshot after an update.
std::shared_ptr<const Settings> SettingsService::snapshot() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

// Any check that throws does so before current_ is replaced, so a refused change leaves settings,
// secrets and file as they were.
std::shared_ptr<const Settings> SettingsService::update(const Json& values) {
  std::lock_guard change(change_mutex_);
  // Copies the whole record, so fields absent from `values` keep their current value and are
  // checked again with the rest.
  Json record = snapshot()->record;
  for (const auto& name : settings_fields())
    if (values.contains(name)) record[name] = values[name];

  if (values.contains("email_password")) record["email_password"] = as_text(values["email_password"]);
  // Checked on every change, not only when given: a run must never start in a folder that is gone.
  record["workspace"] = resolved_folder(as_text(record["workspace"]), "项目文件夹不存在：");
  for (const char* policy : kPolicies) {
    // A non-string value becomes an empty word, so the policy check judges it instead of get()
    // throwing.
    std::string value = record[policy].is_string() ? record[policy].get<std::string>() : "";
    if (!config::is_policy(value)) throw core::InvalidInput(std::string("权限设置无效：") + policy);
  }
  record["model"] = text::trim(as_text(record["model"]));
  std::string base_url = text::trim(as_text(record["base_url"]));
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  record["base_url"] = base_url;
  std::string provider = text::trim(as_text(record["provider_id"]));
  // A blank provider is stored as "custom", so the field is not left empty.
  record["provider_id"] = provider.empty() ? "custom" : provider;
  record["api_key"] = text::trim(as_text(record["api_key"]));
  record["web_search_key"] = text::trim(as_text(record["web_search_key"]));
  std::string search = text::casefold(text::trim(as_text(record["web_search_provider"])));
  if (search != "brave" && search != "tavily") throw core::InvalidInput("联网搜索服务只支持 Brave Search 或 Tavily");
  record["web_search_provider"] = search;
  std::string browser = text::casefold(text::trim(as_text(record["browser_mode"])));
  if (browser != "existing" && browser != "isolated")
    throw core::InvalidInput("浏览器模式必须是现有浏览器或 Kivo 隔离浏览器");
  record["browser_mode"] = browser;
  // Numbers are corrected, not refused: max_steps 0 becomes 1 and 250 becomes 100.
  record["max_steps"] = clamped(record["max_steps"], 1, 100);
  record["smtp_port"] = clamped(record["smtp_port"], 1, 65535);
  record["imap_port"] = clamped(record["imap_port"], 1, 65535);
  if (record["model"].get<std::string>().empty() || base_url.empty())
    throw core::InvalidInput("必须填写模型名称和 API 地址");
  if (names_local_host(text::casefold(base_url)))
    throw core::InvalidInput("Kivo 正式版不支持离线本地模型，请配置联网模型服务");

  // `record` is moved away here; the steps below must read from `updated`.
  auto updated = std::make_shared<const Settings>(Settings::read(std::move(record), base_config_.max_steps));
  {
    // Released before the storage calls, while change_mutex_ stays held so that the next change
    // cannot save ahead of this one.
    std::lock_guard lock(current_mutex_);
    current_ = updated;  // in effect for this launch from here on, even if saving fails below
  }

  auto store = store_();
  auto secrets = secrets_();
  if (values.contains("api_key")) secrets->set(storage::MODEL_API_KEY_SECRET, updated->api_key);
  if (values.contains("web_search_key")) {
    // The flag decides what survives a restart: with it the key is stored, without it an older
    // stored key is removed and the new one lasts only until the next load.
    if (core::json::flag(values, "remember_search_key"))
      secrets->set(storage::WEB_SEARCH_KEY_SECRET, updated->web_search_key);
    else
      secrets->remove(storage::WEB_SEARCH_KEY_SECRET);
  }
  if (values.contains("email_password")) {
    // The password is kept exactly as typed: blanks may be part of it.
    if (core::json::flag(values, "remember_email_password"))
      secrets->set(storage::EMAIL_PASSWORD_SECRET, updated->email_password);
    else
      secrets->remove(storage::EMAIL_PASSWORD_SECRET);
  }
  // Uses this change's own snapshot and leaves the secrets out. If it throws, the new settings and
  // any secret already written stay.
  store->save_settings(updated->file_record());
  return updated;
}

// Starts the picker in `current`, or in the saved workspace when that is empty. The chosen folder
// is only returned; update() has to be called to make it the setting.
Json SettingsService::select_workspace(const std::string& current) const {
  if (!picker_) throw core::InvalidInput("当前运行方式不支持文件夹选择器，请手动填写完整路径");
  std::string start = current.empty() ? snapshot()->workspace : current;
  std::optional<std::string> chosen = picker_(start);
  Json answer = Json::object();
  // A cancelled choice is an ordinary answer with an empty workspace and skips the folder check,
  // which would throw.
  if (!chosen || chosen->empty()) {
    answer["workspace"] = "";
    return answer;
  }
  answer["workspace"] = resolved_folder(*chosen, "选择的文件夹不存在：");
  return answer;
}

}  // namespace kivo::app
