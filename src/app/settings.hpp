#pragma once
// The per-account settings record. It is kept as an ordered JSON object because values read from the
// settings file are taken as they are, unvalidated, and the page sees them that way.
#include "config/config.hpp"
#include "core/json.hpp"

namespace kivo::app {

using SettingsRecord = core::Json;

// The 21 field names in record order.
const std::vector<std::string>& settings_fields();
// The three fields kept in the secret store instead of the settings file.
bool is_secret_field(std::string_view name);

// The record with every field at its default for this configuration.
SettingsRecord default_settings(const config::Config& config);
// The page's view: no secrets, plus the three "configured" flags.
core::Json public_view(const SettingsRecord& record);

// Reading a field as the rest of the program needs it.
std::string setting_text(const SettingsRecord& record, std::string_view name);
long long setting_number(const SettingsRecord& record, std::string_view name, long long fallback);

}  // namespace kivo::app
