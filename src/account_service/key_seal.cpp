/*
 * Encrypts secrets with AES-256-GCM under one service-wide key and decrypts them again. The
 * constructor gets that key from load_or_create, which reads the key file or makes it; after that
 * seal and open only read it, and each call builds its own cipher context. Both methods depend on
 * one layout, nonce then ciphertext then tag, so changing it in one place breaks the other and
 * every value already stored. An OpenSSL step that fails ends in an exception, never in partial
 * output.
 */
#include "account_service/key_seal.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"

namespace kivo::account_service {

namespace {

namespace files = platform::files;

constexpr size_t KEY_BYTES = 32;
constexpr size_t NONCE_BYTES = 12;
constexpr size_t TAG_BYTES = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string random_key() {
  std::string key(KEY_BYTES, '\0');
  if (RAND_bytes(bytes(key), static_cast<int>(key.size())) != 1) throw std::runtime_error("无法生成服务密钥");
  return key;
}

// The size is the only check made: exactly 32 bytes pass, while a truncated file, or a 33-byte one
// with an added newline, throws.
std::string read_key(const std::filesystem::path& path) {
  std::string key = files::read_all(path);
  if (key.size() != KEY_BYTES) {
    throw std::runtime_error("服务密钥文件无效：" + files::utf8_path(path) +
                             "（它不是本服务生成的密钥；为免已保存的企业模型密钥无法解开，不会替换它）");
  }
  return key;
}

// Created exclusively: two starts at once cannot both write one, and an existing file is never replaced.
std::string load_or_create(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and goes to
  // read_key instead of being taken for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    std::string key = random_key();
    try {
      files::create_folders(path.parent_path(), files::Access::Private);
      files::FileDescriptor file = files::create_new_file(path, files::Access::Private, 0600);
      platform::Env& env = platform::Env::system();
      if (int error = env.write(file, key); error != 0) files::raise_os_error(error, path);
      // Flushed before the key is handed out: values sealed under a key that a crash then lost
      // could not be opened again.
      if (int error = env.sync(file); error != 0) files::raise_os_error(error, path);
      if (int error = env.close(file); error != 0) files::raise_os_error(error, path);
      return key;
    } catch (const core::IoError&) {
      // Another start made it first; read that one below.
      if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) throw;
    }
  }
  return read_key(path);
}

}  // namespace

std::filesystem::path key_file_for(const std::string& db_path) { return files::path_from_utf8(db_path + ".key"); }

KeySeal::KeySeal(const std::filesystem::path& key_file) : key_(load_or_create(key_file)) {}

std::string KeySeal::seal(std::string_view plain, std::string_view context) const {
  // GCM loses its protection when a key and nonce pair repeats, so each call draws a new nonce.
  // Sealing the same text twice therefore gives different results.
  std::string nonce(NONCE_BYTES, '\0');
  if (RAND_bytes(bytes(nonce), static_cast<int>(nonce.size())) != 1) throw std::runtime_error("无法加密密钥");
  std::string cipher(plain.size(), '\0');
  std::string tag(TAG_BYTES, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The nonce length has to be set after the cipher is chosen and before the nonce is given. The
  // last update has a null output, which feeds `context` in as authenticated data: the tag covers
  // it, but it is not part of the result.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key_), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), bytes(cipher), &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
         static_cast<size_t>(len) == plain.size();
  }
  unsigned char scratch[16];
  // GCM does not pad, so finishing must add no bytes, and the tag can be read only after it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), scratch, &len) == 1 && len == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, bytes(tag)) == 1;
  if (!ok) throw std::runtime_error("无法加密密钥");
  return core::base64::encode(nonce + cipher + tag);
}

std::string KeySeal::open(std::string_view sealed, std::string_view context) const {
  const std::optional<std::string> blob = core::base64::decode_strict(sealed);
  // An empty text seals to 12 + 16 = 28 bytes, so nothing shorter can be valid, and the unsigned
  // subtraction for the ciphertext length would wrap around. A 60-byte blob holds 60 - 12 - 16 =
  // 32 bytes of ciphertext.
  if (!blob || blob->size() < NONCE_BYTES + TAG_BYTES) throw std::runtime_error("企业模型密钥无法解开");
  const std::string nonce = blob->substr(0, NONCE_BYTES);
  std::string tag = blob->substr(blob->size() - TAG_BYTES);
  const std::string cipher = blob->substr(NONCE_BYTES, blob->size() - NONCE_BYTES - TAG_BYTES);
  std::string plain(cipher.size(), '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  std::string key = key_;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1;
  if (ok && !cipher.empty()) {
    ok = EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher), static_cast<int>(cipher.size())) == 1;
  }
  unsigned char scratch[16];
  // The expected tag must be set before the final call, which compares it. Until that call
  // succeeds `plain` holds unverified bytes, so it is returned only after the check below.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, bytes(tag)) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), scratch, &len) == 1;
  if (!ok) throw std::runtime_error("企业模型密钥无法解开");
  return plain;
}

}  // namespace kivo::account_service
