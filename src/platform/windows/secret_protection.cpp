// DPAPI in the current user's scope; the blob travels as standard base64. The service never asks the
// user anything (no window may appear for a background read), and a plain secret it hands back is wiped
// before its buffer is freed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <limits>
#include <string>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/secret_protection.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

const std::string PROTECT_FAILED = "Windows 无法加密本地密钥";
const std::string UNPROTECT_FAILED = "本地加密密钥已损坏或属于其他 Windows 用户";

// Copies the service's buffer and releases it in every case, also when the copy throws.
std::string take_blob(DATA_BLOB& blob) {
  struct Release {
    DATA_BLOB& b;
    ~Release() {
      if (b.pbData) {
        SecureZeroMemory(b.pbData, b.cbData);
        LocalFree(b.pbData);
      }
      b.pbData = nullptr;
    }
  } release{blob};
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

DATA_BLOB input_blob(std::string_view bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

}  // namespace

std::string protect(std::string_view text, std::string_view description) {
  if (text.size() > std::numeric_limits<DWORD>::max()) throw core::SecretStoreError(PROTECT_FAILED);
  DATA_BLOB in = input_blob(text);
  DATA_BLOB out{};
  const std::wstring wide_description = widen(description);
  if (!CryptProtectData(&in, wide_description.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw core::SecretStoreError(PROTECT_FAILED);
  }
  return core::base64::encode(take_blob(out));
}

std::string unprotect(std::string_view protected_base64) {
  const std::optional<std::string> blob = core::base64::decode_lenient(protected_base64);
  if (!blob || blob->size() > std::numeric_limits<DWORD>::max()) throw core::SecretStoreError(UNPROTECT_FAILED);
  DATA_BLOB in = input_blob(*blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw core::SecretStoreError(UNPROTECT_FAILED);
  }
  std::string plain = take_blob(out);
  if (!core::text::is_valid_utf8(plain)) throw core::SecretStoreError(UNPROTECT_FAILED);
  return plain;
}

}  // namespace kivo::platform
