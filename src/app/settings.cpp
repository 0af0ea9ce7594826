#include "app/settings.hpp"

namespace kivo::app {

const std::vector<std::string>& settings_fields() {
  static const std::vector<std::string> fields = {
      "provider_id",         "model",          "base_url",       "api_key",        "workspace",       "read_policy",
      "write_policy",        "shell_policy",   "network_policy", "memory_policy",  "computer_policy", "browser_mode",
      "web_search_provider", "web_search_key", "email_address",  "email_password", "smtp_host",       "smtp_port",
      "imap_host",           "imap_port",      "max_steps"};
  return fields;
}

bool is_secret_field(std::string_view name) {
  return name == "api_key" || name == "web_search_key" || name == "email_password";
}

SettingsRecord default_settings(const config::Config& config) {
  SettingsRecord record = core::Json::object();
  record["provider_id"] = "openai";
  record["model"] = config.model;
  record["base_url"] = config.base_url;
  record["api_key"] = config.api_key;
  record["workspace"] = config.workspace;
  record["read_policy"] = config::policy_word(config.read_policy);
  record["write_policy"] = config::policy_word(config.write_policy);
  record["shell_policy"] = config::policy_word(config.shell_policy);
  record["network_policy"] = config::policy_word(config.network_policy);
  record["memory_policy"] = config::policy_word(config.memory_policy);
  record["computer_policy"] = config::policy_word(config.computer_policy);
  record["browser_mode"] = "isolated";
  record["web_search_provider"] = "brave";
  record["web_search_key"] = "";
  record["email_address"] = "";
  record["email_password"] = "";
  record["smtp_host"] = "";
  record["smtp_port"] = 465;
  record["imap_host"] = "";
  record["imap_port"] = 993;
  record["max_steps"] = config.max_steps;
  return record;
}

core::Json public_view(const SettingsRecord& record) {
  core::Json view = core::Json::object();
  for (const auto& [key, value] : record.items())
    if (!is_secret_field(key)) view[key] = value;
  auto configured = [&](const char* name) {
    const core::Json* value = core::json::find(record, name);
    return value != nullptr && core::json::truthy(*value);
  };
  view["key_configured"] = configured("api_key");
  view["search_key_configured"] = configured("web_search_key");
  view["email_password_configured"] = configured("email_password");
  return view;
}

std::string setting_text(const SettingsRecord& record, std::string_view name) { return core::json::text(record, name); }

long long setting_number(const SettingsRecord& record, std::string_view name, long long fallback) {
  try {
    return core::json::whole_number(record, name, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace kivo::app
