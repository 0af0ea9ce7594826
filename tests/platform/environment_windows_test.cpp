// The environment as UTF-8 on Windows, where the C library's getenv gives the ANSI code page's form: a
// value that page cannot write (an emoji, Chinese on a Western system) still arrives whole, the CA file
// of KIVO_CA_BUNDLE included once the program has put the platform's reader in place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/curl_setup.hpp"
#include "platform/environment.hpp"
#include "platform/windows/wide_text.hpp"

namespace {

using kivo::platform::narrow;

// Sets a variable for the test and restores what was there before.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
      std::wstring old(size, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), size));
      saved_ = old;
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsEnvironment, ValuesAndTheCaFileNameArriveAsUtf8) {
  const std::wstring value = L"C:\\证书\\😀 ca.pem";
  ScopedVariable variable(L"KIVO_CA_BUNDLE", value);
  EXPECT_EQ(kivo::platform::environment_variable("KIVO_CA_BUNDLE"), narrow(value));
  kivo::core::set_environment_reader(&kivo::platform::environment_variable);
  EXPECT_EQ(kivo::core::extra_ca_bundle_path(), narrow(value));
  kivo::core::set_environment_reader(nullptr);
}

}  // namespace
