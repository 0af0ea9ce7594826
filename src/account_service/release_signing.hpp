#pragma once
// The release signer: an Ed25519 key kept in a PEM file that only its owner may read (never in the
// database), and the signature of a release record's canonical payload.
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::account_service {

// Writes a new private key (PKCS#8 PEM) to a file that must not exist yet, readable by its owner only.
// Returns the public key as product.json's `update_public_key` takes it. Throws std::runtime_error.
std::string generate_release_key(const std::filesystem::path& key_file);
// The standard base64 of the 32 raw public key bytes of the key in the file.
std::string release_public_key(const std::filesystem::path& key_file);
// The standard base64 of the 64-byte Ed25519 signature over the message.
std::string sign_with_release_key(const std::filesystem::path& key_file, std::string_view message);

}  // namespace kivo::account_service
