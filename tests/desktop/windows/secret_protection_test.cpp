// DPAPI behind platform/secret_protection.hpp: what is protected comes back, the stored form is a DPAPI
// blob and not the text, and an altered, foreign or non-text value is refused. Wine's DPAPI is bound to
// no user and writes a blob of its own form without the format's integrity check: the checks of the
// format and of an altered byte need a real Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "platform/secret_protection.hpp"

namespace {

using kivo::platform::protect;
using kivo::platform::unprotect;

// Every DPAPI blob starts with its version (1) and the provider's GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const std::string BLOB_START("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20);

TEST(WindowsSecrets, ProtectedTextComesBackAndIsStoredAsADpapiBlob) {
  for (const std::string& text :
       {std::string("sk-1234567890abcdef"), std::string("邮箱授权码 😀"), std::string(100000, 'k'), std::string()}) {
    const std::string stored = protect(text, "Kivo 测试");
    const auto blob = kivo::core::base64::decode_lenient(stored);
    ASSERT_TRUE(blob) << stored;
    if (!under_wine()) {
      EXPECT_EQ(blob->substr(0, BLOB_START.size()), BLOB_START);
    }
    if (!text.empty()) {
      EXPECT_EQ(blob->find(text), std::string::npos) << "the text is readable in the blob";
    }
    EXPECT_EQ(unprotect(stored), text);
  }
}

TEST(WindowsSecrets, AlteredForeignAndNonTextValuesAreRefused) {
  const std::string stored = protect("sk-abc", "Kivo");
  std::string blob = *kivo::core::base64::decode_lenient(stored);
  struct Case {
    const char* name;
    std::string value;
  };
  std::string flipped = blob;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  const Case cases[] = {
      {"the blob cut short", kivo::core::base64::encode(blob.substr(0, blob.size() - 8))},
      {"not base64", "这不是 base64!"},
      {"base64 that is no blob", kivo::core::base64::encode("just some bytes, not DPAPI")},
      {"a blob of bytes that are not UTF-8", protect(std::string("\xff\xfe\xfd", 3), "Kivo")},
      {"a byte of the blob changed", kivo::core::base64::encode(flipped)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (under_wine() && std::string(c.name) == "a byte of the blob changed") continue;
    EXPECT_THROW(unprotect(c.value), kivo::core::SecretStoreError);
  }
}

}  // namespace
