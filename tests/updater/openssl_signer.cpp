/*
 * Makes an Ed25519 key pair, signs bytes with it and checks signatures, in two builds with the
 * same interface. The constructor writes the private key to signer.pem and keeps the raw public
 * key as base64; sign goes back to that key file on every call, while verify needs no instance.
 * Outside Windows each step is an openssl command that exchanges fixed-name files in the given
 * folder, so calls sharing a folder must not overlap. On Windows the work is done in memory
 * through EVP and only the key file is written.
 */
#include "updater/openssl_signer.hpp"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#endif

#include "core/base64.hpp"
#include "platform/files.hpp"

namespace kivo::testing {

namespace {

// DER prefix of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow.
[[maybe_unused]] const std::string SPKI_PREFIX("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

#ifndef _WIN32
// Single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command; throws with its output when it fails.
std::string run_command(const std::string& command) {
  // Error text goes to the same pipe, so it ends up in the exception message.
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  // The output is drained before pclose, because a child blocked on a full pipe would never exit
  // and pclose would wait for it.
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives a wait status and not the plain exit code: on Linux, exit code 1 arrives as 256.
  // Comparing with zero also covers a child ended by a signal and a failure of pclose itself.
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}
#endif

}  // namespace

// Writes the members as given, without defaults or checks, so tests can also produce unusable
// products.
void write_product(const std::filesystem::path& path, const core::Json& members) {
  platform::files::atomic_write(path, core::dumps_pretty(members));
}

#ifdef _WIN32
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Key read_key(const std::filesystem::path& file) {
  const std::string pem = platform::files::read_all(file);
  // The BIO reads straight from `pem` without copying it, so the string must outlive the BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
  // Released before the key is checked, so the throwing path frees it too.
  BIO_free(bio);
  if (!key) throw std::runtime_error("cannot read the signing key");
  return key;
}

}  // namespace

OpensslSigner::OpensslSigner(const std::filesystem::path& folder) : folder_(folder), key_(folder / "signer.pem") {
  std::filesystem::create_directories(folder_);
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("no Ed25519 key");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* pem = nullptr;
  // `pem` now points into memory owned by the BIO, so the file is written before BIO_free.
  const long size = BIO_get_mem_data(bio, &pem);
  platform::files::atomic_write(key_, std::string(pem, static_cast<size_t>(size)));
  BIO_free(bio);
  unsigned char raw[32];
  // Goes in as the buffer size and comes back as the number of bytes written, which must be 32.
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof raw)
    throw std::runtime_error("unexpected public key form");
  public_key_ = core::base64::encode(std::string(reinterpret_cast<const char*>(raw), length));
}

std::string OpensslSigner::sign(const std::string& bytes) const {
  Key key = read_key(key_);
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t length = sizeof signature;
  // The digest argument is null because Ed25519 does its own hashing. It also needs the one-shot
  // EVP_DigestSign, since it cannot be fed in pieces.
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1)
    throw std::runtime_error("signing failed");
  return core::base64::encode(std::string(reinterpret_cast<const char*>(signature), length));
}

// The folder goes unused here, as nothing is written to disk.
bool OpensslSigner::verify(const std::filesystem::path&, const std::string& public_key_base64, const std::string& bytes,
                           const std::string& signature_base64) {
  auto raw_key = core::base64::decode_strict(public_key_base64);
  auto signature = core::base64::decode_strict(signature_base64);
  if (!raw_key || !signature || raw_key->size() != 32) return false;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(raw_key->data()), raw_key->size()),
          EVP_PKEY_free);
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The key is tested first, so a null key never reaches OpenSSL. Only a result of 1 means valid;
  // 0 and negative values both give false.
  return key && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}
#else
OpensslSigner::OpensslSigner(const std::filesystem::path& folder) : folder_(folder), key_(folder / "signer.pem") {
  std::filesystem::create_directories(folder_);
  run_command("openssl genpkey -algorithm ed25519 -out " + quoted(key_));
  run_command("openssl pkey -in " + quoted(key_) + " -pubout -outform DER -out " + quoted(folder_ / "signer.pub.der"));
  std::string der = platform::files::read_all(folder_ / "signer.pub.der");
  // 44 bytes are the 12-byte prefix and the 32 key bytes. Checking the prefix makes sure that what
  // follows it is the raw key.
  if (der.size() != 44 || der.substr(0, 12) != SPKI_PREFIX) throw std::runtime_error("unexpected public key form");
  public_key_ = core::base64::encode(der.substr(12));
}

std::string OpensslSigner::sign(const std::string& bytes) const {
  platform::files::atomic_write(folder_ / "payload.bin", bytes);
  // -rawin makes openssl take the file as the message itself and not as a finished digest. Each
  // call overwrites payload.bin and signature.bin.
  run_command("openssl pkeyutl -sign -rawin -inkey " + quoted(key_) + " -in " + quoted(folder_ / "payload.bin") +
              " -out " + quoted(folder_ / "signature.bin"));
  return core::base64::encode(platform::files::read_all(folder_ / "signature.bin"));
}

bool OpensslSigner::verify(const std::filesystem::path& folder, const std::string& public_key_base64,
                           const std::string& bytes, const std::string& signature_base64) {
  auto raw_key = core::base64::decode_strict(public_key_base64);
  auto signature = core::base64::decode_strict(signature_base64);
  if (!raw_key || !signature) return false;
  // Puts the prefix back in front of the raw key, the reverse of what the constructor does,
  // because openssl reads a complete DER key.
  platform::files::atomic_write(folder / "check.pub.der", SPKI_PREFIX + *raw_key);
  platform::files::atomic_write(folder / "check.payload", bytes);
  platform::files::atomic_write(folder / "check.sig", *signature);
  // openssl reports a mismatch through a non-zero exit code, which run_command turns into the
  // exception caught here.
  try {
    run_command("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + quoted(folder / "check.pub.der") +
                " -in " + quoted(folder / "check.payload") + " -sigfile " + quoted(folder / "check.sig"));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}
#endif

}  // namespace kivo::testing
