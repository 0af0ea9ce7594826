#pragma once
// Asks the account service for the latest release of this channel and platform, trusts it only with a
// valid Ed25519 signature by the release key of product.json, and installs it through a hand-off that
// runs after the program has exited. A new client is made for every check or install.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "updater/manifest.hpp"
#include "updater/product_settings.hpp"

namespace kivo::updater {

inline constexpr const char* MSG_SERVICE_UNREACHABLE = "无法连接更新服务器，请稍后重试";
inline constexpr const char* MSG_NEW_VERSION = "发现新版本";
inline constexpr const char* MSG_UP_TO_DATE = "当前已是最新版本";
inline constexpr const char* MSG_NOT_HTTPS = "更新包下载地址不是 HTTPS，已停止更新";
inline constexpr const char* MSG_WINDOWS_ONLY = "首个正式版只支持在 Windows 上安装更新";
inline constexpr const char* MSG_READY_TO_INSTALL = "更新包已准备完成，Kivo 将自动关闭、安装更新并重新打开";

class UpdateClient {
 public:
  using ProcessStarter =
      std::function<void(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

  // Reads the product settings from `product_path` (default: KIVO_PRODUCT_JSON or product.json beside
  // the program); throws UpdateError "无法读取 Kivo 产品更新配置".
  UpdateClient(std::string server_url, std::filesystem::path root,
               std::optional<std::filesystem::path> product_path = std::nullopt,
               std::optional<std::filesystem::path> executable_path = std::nullopt);

  const std::string& server_url() const { return server_url_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& executable_path() const { return executable_path_; }
  const ProductSettings& product() const { return product_; }
  std::filesystem::path updates_folder() const { return root_ / "updates"; }

  // {available, current_version, release?, message}
  core::Json check();
  // Returns normally only for a valid signature over the canonical payload; UpdateError otherwise.
  void verify(const core::Json& release) const;
  // The install result, or the check result unchanged when nothing newer is offered.
  core::Json download_and_launch();
  // Starts the detached hand-off for the installer; returns the hand-off log's path without waiting.
  std::filesystem::path launch_update_helper(const std::filesystem::path& installer, const std::string& version);

  // Test seams: a smaller installer limit, and a hand-off that records instead of starting PowerShell.
  void set_max_installer_bytes_for_test(uint64_t bytes) { max_installer_bytes_ = bytes; }
  void set_hand_off_for_test(bool supported, ProcessStarter starter) {
    hand_off_supported_ = supported;
    starter_ = std::move(starter);
  }

 private:
  core::Json fetch_manifest() const;

  std::string server_url_;
  std::filesystem::path root_;
  std::filesystem::path executable_path_;
  ProductSettings product_;
  uint64_t max_installer_bytes_;
  bool hand_off_supported_;
  ProcessStarter starter_;
};

}  // namespace kivo::updater
