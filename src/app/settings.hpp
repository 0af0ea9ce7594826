#pragma once
// The per-account settings. Values read from the settings file are taken unvalidated, and the page and
// the file see them exactly as they are; so every field is kept as given (`record`) beside the typed value
// the program reads, which is taken from it once.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"

namespace kivo::app {

// The 21 field names in record order.
const std::vector<std::string>& settings_fields();
// The three fields kept in the secret store instead of the settings file.
bool is_secret_field(std::string_view name);

// The record with every field at its default for this configuration.
core::Json default_settings(const config::Config& config);

// True when an address names this computer: local models are not offered.
bool names_local_host(const std::string& address);

struct Settings {
  std::string provider_id;
  std::string model;
  std::string base_url;
  std::string api_key;
  std::string workspace;
  config::Policy read_policy = config::Policy::Ask;
  config::Policy write_policy = config::Policy::Ask;
  config::Policy shell_policy = config::Policy::Ask;
  config::Policy network_policy = config::Policy::Ask;
  config::Policy memory_policy = config::Policy::Ask;
  config::Policy computer_policy = config::Policy::Ask;
  std::string browser_mode;
  std::string web_search_provider;
  std::string web_search_key;
  std::string email_address;
  std::string email_password;
  std::string smtp_host;
  int smtp_port = 465;
  std::string imap_host;
  int imap_port = 993;
  long long max_steps = 30;

  // Every field as given, in record order: what the page is shown and the file keeps.
  core::Json record = core::Json::object();

  // Reads the typed fields from `record`: a value is read as text (a number in its printed form), a policy
  // word that names none asks, and a number that cannot be read takes its fallback (the ports their
  // defaults, `max_steps` the configured one).
  static Settings read(core::Json record, long long default_max_steps);

  // The page's view: no secrets, plus the three "configured" flags.
  core::Json public_view() const;
  // What the settings file holds: the record without the secrets.
  core::Json file_record() const;
};

}  // namespace kivo::app
