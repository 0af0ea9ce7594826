/*
 * Locates the product file and reads two optional members from it. Text that cannot be read or is
 * not a JSON object is an error, while a missing or wrongly typed member keeps its default.
 */
#include "updater/product_settings.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "platform/desktop_services.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace kivo::updater {

std::filesystem::path default_product_path() {
  // A variable set to empty text counts as unset.
  if (std::optional<std::string> named = platform::environment_variable("KIVO_PRODUCT_JSON"); named && !named->empty())
    return platform::files::path_from_utf8(*named);
  return platform::program_folder() / "product.json";
}

ProductSettings read_product_settings(const std::filesystem::path& path) {
  std::optional<std::string> text = platform::files::try_read_all(path);
  std::optional<core::Json> product = text ? core::try_parse_json(*text) : std::nullopt;
  if (!product || !product->is_object()) throw core::UpdateError(MSG_PRODUCT_UNREADABLE);
  ProductSettings settings;
  if (const core::Json* key = core::json::find(*product, "update_public_key"); key && key->is_string()) {
    settings.update_public_key = key->get<std::string>();
  }
  if (const core::Json* channel = core::json::find(*product, "release_channel"); channel && channel->is_string()) {
    // An empty channel is treated like a missing one, so "stable" stays.
    if (!channel->get<std::string>().empty()) settings.release_channel = channel->get<std::string>();
  }
  return settings;
}

}  // namespace kivo::updater
