#pragma once
// The update members of product.json: the release signer's public key and the channel asked for.
#include <filesystem>
#include <optional>
#include <string>

namespace kivo::updater {

inline constexpr const char* MSG_PRODUCT_UNREADABLE = "无法读取 Kivo 产品更新配置";

struct ProductSettings {
  std::optional<std::string> update_public_key;  // as written (base64 text); absent when not a text
  std::string release_channel = "stable";
};

// KIVO_PRODUCT_JSON when set, else product.json beside the program.
std::filesystem::path default_product_path();
// The whole file must be a JSON object; throws UpdateError "无法读取 Kivo 产品更新配置" otherwise.
ProductSettings read_product_settings(const std::filesystem::path& path);

}  // namespace kivo::updater
