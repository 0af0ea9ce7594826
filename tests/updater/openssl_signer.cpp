#include "updater/openssl_signer.hpp"

#include <cstdio>
#include <stdexcept>

#include "core/base64.hpp"
#include "platform/files.hpp"

namespace kivo::testing {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// DER prefix of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow.
const std::string SPKI_PREFIX("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

}  // namespace

std::string run_command(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

void write_product(const std::filesystem::path& path, const core::Json& members) {
  platform::files::atomic_write(path, core::dumps_pretty(members));
}

OpensslSigner::OpensslSigner(const std::filesystem::path& folder) : folder_(folder), key_(folder / "signer.pem") {
  std::filesystem::create_directories(folder_);
  run_command("openssl genpkey -algorithm ed25519 -out " + quoted(key_));
  run_command("openssl pkey -in " + quoted(key_) + " -pubout -outform DER -out " + quoted(folder_ / "signer.pub.der"));
  std::string der = platform::files::read_all(folder_ / "signer.pub.der");
  if (der.size() != 44 || der.substr(0, 12) != SPKI_PREFIX) throw std::runtime_error("unexpected public key form");
  public_key_ = core::base64::encode(der.substr(12));
}

std::string OpensslSigner::sign(const std::string& bytes) const {
  platform::files::atomic_write(folder_ / "payload.bin", bytes);
  run_command("openssl pkeyutl -sign -rawin -inkey " + quoted(key_) + " -in " + quoted(folder_ / "payload.bin") +
              " -out " + quoted(folder_ / "signature.bin"));
  return core::base64::encode(platform::files::read_all(folder_ / "signature.bin"));
}

bool OpensslSigner::verify(const std::filesystem::path& folder, const std::string& public_key_base64,
                           const std::string& bytes, const std::string& signature_base64) {
  auto raw_key = core::base64::decode_strict(public_key_base64);
  auto signature = core::base64::decode_strict(signature_base64);
  if (!raw_key || !signature) return false;
  platform::files::atomic_write(folder / "check.pub.der", SPKI_PREFIX + *raw_key);
  platform::files::atomic_write(folder / "check.payload", bytes);
  platform::files::atomic_write(folder / "check.sig", *signature);
  try {
    run_command("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + quoted(folder / "check.pub.der") +
                " -in " + quoted(folder / "check.payload") + " -sigfile " + quoted(folder / "check.sig"));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace kivo::testing
