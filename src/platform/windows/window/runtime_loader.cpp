/*
 * Finds a WebView2 runtime from an environment variable, the registry and the usual program
 * folders, and starts an environment on it. find_installed_runtime only gathers the evidence and
 * leaves the pick to webview_runtime. Its choice goes to start_environment, which prefers a loader
 * library beside the program and otherwise calls the runtime's client library directly. The
 * options handed over are a small COM object implemented here. When no entry can be reached, the
 * failure is returned and the handler is not called.
 */
#include "platform/windows/window/runtime_loader.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "platform/computer_backend.hpp"
#include "platform/desktop_services.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform::windows_window {

namespace fs = std::filesystem;
using namespace webview2;

namespace {

// The updater's identity of the stable WebView2 runtime.
const wchar_t* const CLIENT_STATE_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* const CLIENT_KEY = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The 32-bit node spelled out in the path; it is read in the user's keys as a second place besides
// CLIENT_KEY.
const wchar_t* const CLIENT_KEY_32 =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* const LOADER_FILE = L"WebView2Loader.dll";
// Counts the terminator too. A longer value makes RegGetValueW fail and so reads as missing.
constexpr DWORD kMaxValueChars = 4096;

// A text value, or empty when the key or value is missing or is not text. `view` picks the 32-bit
// view of the machine's keys, where the updater (a 32-bit program) writes.
std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* value, REGSAM view) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return {};
  std::wstring text(kMaxValueChars, L'\0');
  // The registry counts in bytes, not characters: 4096 characters of two bytes are 8192.
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const LSTATUS status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return {};
  // The buffer still has its full length here; cutting at the first null leaves just the value.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// Each value is read on its own, and a missing one stays empty instead of failing the whole
// registration. The runtime folder comes from CLIENT_STATE_KEY whatever `client_key` is, so the
// two registrations of the current user share it.
webview_runtime::Registration registration(HKEY root, bool per_user, const wchar_t* client_key, REGSAM view) {
  webview_runtime::Registration found;
  found.per_user = per_user;
  found.runtime_folder = fs::path(registry_text(root, CLIENT_STATE_KEY, L"EBWebView", view));
  found.version = narrow(registry_text(root, client_key, L"pv", view));
  found.location = fs::path(registry_text(root, client_key, L"location", view));
  return found;
}

fs::path environment_folder(const char* name) {
  return system_computer_backend().environment_folder(name).value_or(fs::path());
}

// The options the environment reads as it is created: none but the runtime version it must be at
// least, which the runtime's entry requires (the version found, so it always holds).
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring target_version) : target_version_(std::move(target_version)) {}

  // Answers only to IUnknown and the options interface. The pointer handed out carries a new
  // reference, which the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, ICoreWebView2EnvironmentOptions::INTERFACE_ID)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after `delete this`.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  // Accepted but not stored: the getter keeps answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  // A copy the caller frees with CoTaskMemFree.
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    // One character more for the terminator, so even an empty text gives a valid, empty string and
    // not null.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copied = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copied) return E_OUTOFMEMORY;
    std::memcpy(copied, text.c_str(), bytes);
    *out = copied;
    return S_OK;
  }

  // Starts at one, the creator's own reference, which start_environment puts into a ComRef.
  std::atomic<ULONG> references_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
};

// Null when the module does not export `name`, so callers test the result. Nothing checks that
// Entry fits the export; a wrong signature would only show in the call.
template <typename Entry>
Entry entry_of(HMODULE module, const char* name) {
  // The detour through a function type without parameters keeps the conversion defined and quiet.
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HMODULE load_library(const fs::path& file) {
  // The library's own folder first, so it finds what it depends on beside it. Never unloaded: the
  // browser's threads run in it until the process ends.
  return LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

std::optional<webview_runtime::Choice> find_installed_runtime() {
  std::optional<fs::path> fixed;
  if (auto folder = system_computer_backend().environment_folder("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")) {
    // A relative folder counts from the program's folder, not from the working directory, which
    // can be anywhere. LOAD_WITH_ALTERED_SEARCH_PATH also calls for a full path later on.
    fixed = folder->is_relative() ? program_folder() / *folder : *folder;
  }
  // For the machine's keys the 32-bit view already leads to the WOW6432Node branch, so CLIENT_KEY
  // is enough there; the user's keys are read under both paths.
  const std::vector<webview_runtime::Registration> registrations = {
      registration(HKEY_LOCAL_MACHINE, false, CLIENT_KEY, KEY_WOW64_32KEY),
      registration(HKEY_CURRENT_USER, true, CLIENT_KEY, 0),
      registration(HKEY_CURRENT_USER, true, CLIENT_KEY_32, 0),
  };
  const webview_runtime::SystemFolders folders{environment_folder("PROGRAMFILES(X86)"),
                                               environment_folder("PROGRAMFILES"), environment_folder("LOCALAPPDATA")};
  return webview_runtime::choose(webview_runtime::candidates(fixed, registrations, folders));
}

std::optional<fs::path> loader_beside_program() {
  const fs::path loader = program_folder() / LOADER_FILE;
  // With an error_code, a path that cannot be examined counts as no loader instead of throwing.
  std::error_code error;
  if (fs::is_regular_file(loader, error)) return loader;
  return std::nullopt;
}

HRESULT start_environment(const std::optional<webview_runtime::Choice>& runtime, const fs::path& user_data,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring data = user_data.wstring();
  // Without a runtime, or with one of unknown version, the options name the minimum version
  // instead.
  const std::string version = runtime && !runtime->version.empty()
                                  ? runtime->version
                                  : webview_runtime::version_text(webview_runtime::MINIMUM_VERSION);
  // Takes over the object's first reference and drops it on return; whoever needs the options
  // longer must hold a reference of its own.
  ComRef<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(widen(version)));
  // A loader that does not load or lacks the entry falls through to the client library. Once its
  // entry has been called, its result is final, even a failure.
  if (const std::optional<fs::path> loader = loader_beside_program()) {
    if (HMODULE module = load_library(*loader)) {
      if (auto entry = entry_of<CreateEnvironmentWithOptions>(module, LOADER_ENTRY)) {
        // Only a fixed runtime's folder is passed on; for an installed one the loader gets null
        // and does its own search.
        const std::wstring folder = runtime && runtime->fixed ? runtime->runtime_folder.wstring() : std::wstring();
        // The loader finds the runtime itself; only a version it found too can be asked of it.
        return entry(folder.empty() ? nullptr : folder.c_str(), data.c_str(), runtime ? options.get() : nullptr,
                     handler);
      }
    }
  }
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HMODULE module = load_library(runtime->client_library);
  // GetLastError must be read straight after the failed load, before another system call
  // overwrites it.
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto entry = entry_of<CreateEnvironmentInternal>(module, CLIENT_ENTRY);
  if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // The entry is told the kind of runtime but not its folder; the library was itself loaded from
  // the chosen runtime.
  return entry(TRUE, runtime->fixed ? RUNTIME_FIXED_FOLDER : RUNTIME_INSTALLED, data.c_str(), options.get(), handler);
}

}  // namespace kivo::platform::windows_window
