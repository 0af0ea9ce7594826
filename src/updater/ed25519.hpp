#pragma once
#include <string_view>

namespace kivo::updater {

// RFC 8032 Ed25519 verification (OpenSSL): a 32-byte public key, a 64-byte signature, any message.
// False for keys or signatures of another length and for any signature that does not verify.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace kivo::updater
