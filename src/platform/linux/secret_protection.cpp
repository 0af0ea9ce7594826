// AES-256-GCM under the per-user master key. Stored form, base64 of:
//   version (1 byte, 0x01) | nonce (12 bytes) | ciphertext | tag (16 bytes)
// The version byte is authenticated as associated data, so no part can be changed unnoticed.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/linux/secret_protection_keys.hpp"
#include "platform/secret_protection.hpp"

namespace kivo::platform {
namespace {

constexpr unsigned char FORMAT_VERSION = 0x01;
constexpr int NONCE_BYTES = 12;
constexpr int TAG_BYTES = 16;

const std::string PROTECT_FAILED = "Windows 无法加密本地密钥";
const std::string UNPROTECT_FAILED = "本地加密密钥已损坏或属于其他 Windows 用户";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// False on any failure: the callers raise their own message.
bool encrypt(const std::string& key, std::string_view plain, std::string& out) {
  // Each value gets a fresh random nonce: GCM loses its protection when a nonce repeats under one
  // key. The same text therefore encrypts differently each time.
  std::string nonce(NONCE_BYTES, '\0');
  if (RAND_bytes(bytes(nonce), NONCE_BYTES) != 1) return false;
  // OpenSSL takes lengths as int, so larger texts are refused before the cast below could change
  // their size.
  if (plain.size() > static_cast<size_t>(INT32_MAX) - 64) return false;
  const unsigned char aad = FORMAT_VERSION;
  CipherContext ctx = new_context();
  int len = 0;
  std::string cipher(plain.size(), '\0');
  // The order matters: first the cipher, then the nonce length, then key and nonce, which are read
  // according to the first two. The key must hold 32 bytes. The last call has no output buffer,
  // which tells OpenSSL to take the version byte as associated data.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1) {
    return false;
  }
  int written = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), bytes(cipher), &len, bytes(plain), static_cast<int>(plain.size())) != 1) {
      return false;
    }
    written = len;
  }
  unsigned char scratch[16];
  // GCM adds no padding, so no bytes come out here. The call completes the tag, which can be
  // fetched only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), scratch, &len) != 1 || len != 0) return false;
  std::string tag(TAG_BYTES, '\0');
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, bytes(tag)) != 1) return false;
  cipher.resize(static_cast<size_t>(written));
  out.clear();
  out.reserve(1 + NONCE_BYTES + cipher.size() + TAG_BYTES);
  out.push_back(static_cast<char>(FORMAT_VERSION));
  out += nonce;
  out += cipher;
  out += tag;
  return true;
}

// plain is assigned only after the tag has been verified; on failure it keeps its old content.
bool decrypt(const std::string& key, std::string_view blob, std::string& plain) {
  // An empty text gives the shortest valid blob, 1 + 12 + 16 = 29 bytes. The check also keeps the
  // length calculation below from wrapping around.
  if (blob.size() < 1 + NONCE_BYTES + TAG_BYTES) return false;
  if (static_cast<unsigned char>(blob[0]) != FORMAT_VERSION) return false;
  const std::string_view nonce = blob.substr(1, NONCE_BYTES);
  // In a 40-byte blob the nonce is at offsets 1 to 12, the ciphertext of 40 - 1 - 12 - 16 = 11
  // bytes at 13 to 23, and the tag at 24 to 39.
  const std::string_view cipher = blob.substr(1 + NONCE_BYTES, blob.size() - 1 - NONCE_BYTES - TAG_BYTES);
  std::string tag(blob.substr(blob.size() - TAG_BYTES));
  if (cipher.size() > static_cast<size_t>(INT32_MAX)) return false;
  // Must be the same byte that encrypt authenticated, or the tag check fails.
  const unsigned char aad = FORMAT_VERSION;
  CipherContext ctx = new_context();
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1) {
    return false;
  }
  std::string out(cipher.size(), '\0');
  int written = 0;
  if (!cipher.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(cipher), static_cast<int>(cipher.size())) != 1) {
      return false;
    }
    written = len;
  }
  // The expected tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so they stay in the local string.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, bytes(tag)) != 1) return false;
  unsigned char scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1) return false;
  out.resize(static_cast<size_t>(written));
  plain = std::move(out);
  return true;
}

}  // namespace

// The description is not kept on Linux: nothing reads it back, and it would only enlarge the value.
std::string protect(std::string_view text, std::string_view /*description*/) {
  const std::string key = detail::master_key(PROTECT_FAILED);
  std::string blob;
  if (!encrypt(key, text, blob)) throw core::SecretStoreError(PROTECT_FAILED);
  return core::base64::encode(blob);
}

std::string unprotect(std::string_view protected_base64) {
  const std::optional<std::string> blob = core::base64::decode_lenient(protected_base64);
  if (!blob) throw core::SecretStoreError(UNPROTECT_FAILED);
  const std::string key = detail::master_key(UNPROTECT_FAILED);
  std::string plain;
  // A damaged value, a wrong key and a result that is not UTF-8 all end in the same error, so the
  // caller cannot tell them apart.
  if (!decrypt(key, *blob, plain) || !core::text::is_valid_utf8(plain)) {
    throw core::SecretStoreError(UNPROTECT_FAILED);
  }
  return plain;
}

}  // namespace kivo::platform
