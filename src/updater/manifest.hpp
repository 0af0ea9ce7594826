#pragma once
// The parts of a release record that do not need the network: the signed members, the exact bytes
// that are signed, and the ordering of version texts.
#include <array>
#include <compare>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace kivo::updater {

using core::UpdateError;

inline constexpr std::string_view PROGRAM_VERSION = "5.0.2";
inline constexpr std::string_view UPDATE_PLATFORM = "windows-x64";
inline constexpr std::string_view DEFAULT_RELEASE_CHANNEL = "stable";

// The members covered by the signature, in the order a release record lists them.
inline constexpr std::array<std::string_view, 8> SIGNED_FIELDS = {"channel", "platform", "version",   "download_url",
                                                                  "sha256",  "notes",    "mandatory", "published_at"};

inline constexpr const char* MSG_BAD_SIGNATURE = "更新清单数字签名无效，已停止更新";
inline constexpr const char* MSG_BAD_VERSION = "服务器返回了无效版本号";

// (major, minor, patch, suffix). The numbers are kept as digit texts without leading zeros and compared
// by value, so no version is too long to compare; the suffix compares by code points, "" first.
struct VersionKey {
  std::string major;
  std::string minor;
  std::string patch;
  std::string suffix;

  std::strong_ordering operator<=>(const VersionKey& other) const;
  bool operator==(const VersionKey& other) const = default;
};

// Throws UpdateError "服务器返回了无效版本号".
VersionKey version_key(std::string_view text);

// The UTF-8 bytes that are signed: the eight signed members as received, sorted, without white space,
// non-ASCII raw. Throws UpdateError "更新清单数字签名无效，已停止更新" when a signed member is missing.
std::string canonical_payload(const core::Json& release);

}  // namespace kivo::updater
