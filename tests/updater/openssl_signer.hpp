#pragma once
// The openssl command line as a release signer that shares no code with the program: it makes an
// Ed25519 key and signs exactly the bytes it is given. Windows has no openssl program: there the same
// steps are made through libcrypto's own calls (EVP), still none of the program's code.
#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace kivo::testing {

class OpensslSigner {
 public:
  explicit OpensslSigner(const std::filesystem::path& folder);
  // product.json's form: the 32 raw public key bytes in standard base64.
  const std::string& public_key() const { return public_key_; }
  // Standard base64 of the signature over `bytes`.
  std::string sign(const std::string& bytes) const;
  // Whether openssl accepts `signature` (base64) over `bytes` for the raw public key (base64).
  static bool verify(const std::filesystem::path& folder, const std::string& public_key_base64,
                     const std::string& bytes, const std::string& signature_base64);

 private:
  std::filesystem::path folder_;
  std::filesystem::path key_;
  std::string public_key_;
};

// A product.json with these members.
void write_product(const std::filesystem::path& path, const core::Json& members);

}  // namespace kivo::testing
