#pragma once
// Streams an installer to a temporary file in 1 MiB units with its SHA-256 computed on the way, then
// renames it into place when the digest matches the signed one.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo::updater {

inline constexpr size_t DOWNLOAD_UNIT_BYTES = 1048576;
inline constexpr uint64_t MAX_INSTALLER_BYTES = 838860800;

inline constexpr const char* MSG_TOO_LARGE = "更新包超过 800 MB，已停止下载";
inline constexpr const char* MSG_DOWNLOAD_FAILED = "更新包下载失败，请稍后重试";
inline constexpr const char* MSG_DIGEST_MISMATCH = "更新包 SHA-256 校验失败，文件已删除";

struct InstallerDownload {
  std::string url;
  std::filesystem::path temporary;
  std::filesystem::path installer;
  std::string expected_sha256;  // hexadecimal, any letter case
  uint64_t max_bytes = MAX_INSTALLER_BYTES;
};

// Returns the installer's size in bytes. On any failure the temporary file is gone and UpdateError
// carries the user's message.
uint64_t download_installer(const InstallerDownload& download);

}  // namespace kivo::updater
