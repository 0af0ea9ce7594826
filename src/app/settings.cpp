/*
 * Defines the settings fields and converts between their two forms: the JSON record as given and
 * the typed values taken from it. default_settings builds a complete record, Settings::read
 * derives the typed fields and keeps the record beside them, and public_view and file_record
 * produce the copies that leave out the secrets. The field list and is_secret_field drive these
 * copies, so a new field has to be added to the list, the defaults and read together.
 */
#include "app/settings.hpp"

#include "core/text.hpp"

namespace kivo::app {

using core::Json;

namespace {

// A value that whole_number refuses by throwing takes the fallback, so one bad number in a
// settings file cannot stop the whole record from being read.
long long number_or(const Json& record, std::string_view name, long long fallback) {
  try {
    return core::json::whole_number(record, name, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

// Built once on first use and kept for the life of the program, so callers may hold the reference.
const std::vector<std::string>& settings_fields() {
  static const std::vector<std::string> fields = {
      "provider_id",         "model",          "base_url",       "api_key",        "workspace",       "read_policy",
      "write_policy",        "shell_policy",   "network_policy", "memory_policy",  "computer_policy", "browser_mode",
      "web_search_provider", "web_search_key", "email_address",  "email_password", "smtp_host",       "smtp_port",
      "imap_host",           "imap_port",      "max_steps"};
  return fields;
}

bool names_local_host(const std::string& address) {
  return core::text::contains(address, "localhost") || core::text::contains(address, "127.0.0.1") ||
         core::text::contains(address, "[::1]");
}

bool is_secret_field(std::string_view name) {
  return name == "api_key" || name == "web_search_key" || name == "email_password";
}

Json default_settings(const config::Config& config) {
  Json record = Json::object();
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

// Nothing is rejected or clamped here: a port outside the valid range passes through, and checking
// is left to the code that changes settings.
Settings Settings::read(Json record, long long default_max_steps) {
  Settings settings;
  auto text = [&](const char* name) { return core::json::text(record, name); };
  auto policy = [&](const char* name) { return config::policy_or_ask(text(name)); };
  settings.provider_id = text("provider_id");
  settings.model = text("model");
  settings.base_url = text("base_url");
  settings.api_key = text("api_key");
  settings.workspace = text("workspace");
  settings.read_policy = policy("read_policy");
  settings.write_policy = policy("write_policy");
  settings.shell_policy = policy("shell_policy");
  settings.network_policy = policy("network_policy");
  settings.memory_policy = policy("memory_policy");
  settings.computer_policy = policy("computer_policy");
  settings.browser_mode = text("browser_mode");
  settings.web_search_provider = text("web_search_provider");
  settings.web_search_key = text("web_search_key");
  settings.email_address = text("email_address");
  settings.email_password = text("email_password");
  settings.smtp_host = text("smtp_host");
  settings.smtp_port = static_cast<int>(number_or(record, "smtp_port", 465));
  settings.imap_host = text("imap_host");
  settings.imap_port = static_cast<int>(number_or(record, "imap_port", 993));
  settings.max_steps = number_or(record, "max_steps", default_max_steps);
  // Moved last, because the `text` and `policy` lambdas and number_or read from `record` up to
  // this point.
  settings.record = std::move(record);
  return settings;
}

Json Settings::public_view() const {
  Json view = Json::object();
  for (const auto& [key, value] : record.items())
    if (!is_secret_field(key)) view[key] = value;
  // Looks in the full record, not in `view`, where the secrets are already gone. A missing field
  // counts as not configured.
  auto configured = [&](const char* name) {
    const Json* value = core::json::find(record, name);
    return value != nullptr && core::json::truthy(*value);
  };
  view["key_configured"] = configured("api_key");
  view["search_key_configured"] = configured("web_search_key");
  view["email_password_configured"] = configured("email_password");
  return view;
}

// Walks the known field names, so extra keys in the record are dropped. at() needs each non-secret
// field to be present, which holds for records that started from default_settings.
Json Settings::file_record() const {
  Json file = Json::object();
  for (const auto& name : settings_fields())
    if (!is_secret_field(name)) file[name] = record.at(name);
  return file;
}

}  // namespace kivo::app
