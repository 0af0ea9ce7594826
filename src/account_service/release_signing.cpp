/*
 * Creates the Ed25519 key that signs releases, derives its public half and signs messages with it.
 * The private key lives in a PEM file that is read again for each public key request or signature,
 * so a replaced file takes effect at the next call. Public keys and signatures leave as base64 of
 * their raw bytes, and failures are thrown as runtime_error.
 */
#include "account_service/release_signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/base64.hpp"
#include "platform/files.hpp"

namespace kivo::account_service {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

const char* const BAD_KEY = "发布签名密钥文件无效（应为 Ed25519 私钥 PEM）：";

Key load_key(const std::filesystem::path& key_file) {
  std::optional<std::string> pem = platform::files::try_read_all(key_file);
  if (!pem) throw std::runtime_error("无法读取发布签名密钥文件：" + platform::files::utf8_path(key_file));
  // The BIO reads from pem's memory without copying it, so pem has to outlive it.
  Bio bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // A PEM file can hold a valid key of another type, such as RSA; the fixed 32 and 64 byte buffers
  // below fit Ed25519 only.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error(BAD_KEY + platform::files::utf8_path(key_file));
  return key;
}

std::string public_base64(EVP_PKEY* key) {
  unsigned char raw[32];
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  size_t length = sizeof(raw);
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != 32) {
    throw std::runtime_error("无法读出发布签名公钥");
  }
  return core::base64::encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

}  // namespace

std::string generate_release_key(const std::filesystem::path& key_file) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("无法生成发布签名密钥");
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("无法写出发布签名密钥");
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so bio must stay alive until the write is done.
  long size = BIO_get_mem_data(bio.get(), &data);
  // Created new with owner-only rights, so an existing key is never overwritten and no one else can read it.
  platform::Env& env = platform::Env::system();
  platform::files::FileDescriptor file;
  if (int error = env.create_file(key_file, 0600, file)) {
    throw std::runtime_error("无法创建发布签名密钥文件 " + platform::files::utf8_path(key_file) + "：" +
                             std::strerror(error));
  }
  // A failed write skips the close, so reset() lets go of the file before it is removed. Removing
  // it leaves no partial key behind to block another attempt at creating the file.
  if (env.write(file, std::string_view(data, static_cast<size_t>(size))) != 0 || env.close(file) != 0) {
    file.reset();
    env.remove(key_file);
    throw std::runtime_error("无法写入发布签名密钥文件 " + platform::files::utf8_path(key_file));
  }
  return public_base64(key.get());
}

std::string release_public_key(const std::filesystem::path& key_file) {
  // The temporary key lives until the full expression ends, so the raw pointer stays valid during
  // the call.
  return public_base64(load_key(key_file).get());
}

std::string sign_with_release_key(const std::filesystem::path& key_file, std::string_view message) {
  Key key = load_key(key_file);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t length = sizeof(signature);
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // one EVP_DigestSign call rather than in pieces.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("发布记录签名失败");
  }
  return core::base64::encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

}  // namespace kivo::account_service
