#pragma once
// The fixed catalog of model services offered by the settings.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace kivo::model {

struct ProviderRow {
  std::string_view id;
  std::string_view name;
  std::string_view mark;
  std::string_view kind;
  std::string_view protocol;
  std::string_view base_url;
  std::string_view model;
  std::string_view color;
};

// In catalog order; "custom" is the fallback of get_provider and stays last.
extern const std::array<ProviderRow, 22> PROVIDERS;
// Input capabilities per row id; rows without an entry have "text" and "tools".
extern const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> PROVIDER_CAPABILITIES;

// Every row as a fresh JSON object with its `capabilities` list added.
core::Json provider_catalog();
// The row with exactly this id (case matters), else the "custom" row; a fresh copy with `capabilities`.
core::Json get_provider(std::string_view provider_id);

}  // namespace kivo::model
