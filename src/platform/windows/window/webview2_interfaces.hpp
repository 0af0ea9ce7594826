#pragma once
// The few WebView2 interfaces the desktop window uses, declared from Microsoft's published description
// of them (the SDK's headers are not part of this build). A COM interface is its table of methods in a
// fixed order: every interface below lists its methods in that order up to the last one the window
// calls, and each method the window leaves alone keeps its place as an `unused_<slot>` entry (slot 0 is
// the first method after IUnknown's three). Never reorder, insert or drop an entry.
//
// The placeholders have bodies so that a stand-in runtime (the tests') overrides only what it serves;
// on the runtime's own objects they are never called.
// clang-format off
#include <windows.h>
#include <unknwn.h>
// clang-format on

#include <atomic>
#include <functional>
#include <utility>

// NOLINTBEGIN(readability-identifier-naming): the interface and method names are the published ones.
namespace kivo::platform::webview2 {

#define KIVO_WEBVIEW2_UNUSED(slot) \
  virtual HRESULT STDMETHODCALLTYPE unused_##slot() { return E_NOTIMPL; }

struct EventRegistrationToken {
  __int64 value;
};

// COREWEBVIEW2_COLOR.
struct Color {
  BYTE a;
  BYTE r;
  BYTE g;
  BYTE b;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;

// ---- Handlers the window implements (each one method after IUnknown) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID INTERFACE_ID = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// The options the environment reads as it is created; implemented by the window, so complete.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- Objects of the runtime ----

struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID INTERFACE_ID = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  KIVO_WEBVIEW2_UNUSED(0)  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL /*visible*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(2)  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT /*bounds*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(4)  // get_ZoomFactor
  KIVO_WEBVIEW2_UNUSED(5)  // put_ZoomFactor
  KIVO_WEBVIEW2_UNUSED(6)  // add_ZoomFactorChanged
  KIVO_WEBVIEW2_UNUSED(7)  // remove_ZoomFactorChanged
  KIVO_WEBVIEW2_UNUSED(8)  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int /*reason*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(10)  // add_MoveFocusRequested
  KIVO_WEBVIEW2_UNUSED(11)  // remove_MoveFocusRequested
  KIVO_WEBVIEW2_UNUSED(12)  // add_GotFocus
  KIVO_WEBVIEW2_UNUSED(13)  // remove_GotFocus
  KIVO_WEBVIEW2_UNUSED(14)  // add_LostFocus
  KIVO_WEBVIEW2_UNUSED(15)  // remove_LostFocus
  KIVO_WEBVIEW2_UNUSED(16)  // add_AcceleratorKeyPressed
  KIVO_WEBVIEW2_UNUSED(17)  // remove_AcceleratorKeyPressed
  KIVO_WEBVIEW2_UNUSED(18)  // get_ParentWindow
  KIVO_WEBVIEW2_UNUSED(19)  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Close() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) {
    *webview = nullptr;
    return E_NOTIMPL;
  }
};

// The controller's second version: the colour shown before the page paints.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID INTERFACE_ID = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  KIVO_WEBVIEW2_UNUSED(23)  // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color /*color*/) { return E_NOTIMPL; }
};

struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID INTERFACE_ID = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  KIVO_WEBVIEW2_UNUSED(0)  // get_IsScriptEnabled
  KIVO_WEBVIEW2_UNUSED(1)  // put_IsScriptEnabled
  KIVO_WEBVIEW2_UNUSED(2)  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL /*enabled*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(4)  // get_AreDefaultScriptDialogsEnabled
  KIVO_WEBVIEW2_UNUSED(5)  // put_AreDefaultScriptDialogsEnabled
  KIVO_WEBVIEW2_UNUSED(6)  // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL /*enabled*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(8)  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL /*enabled*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(10)  // get_AreDefaultContextMenusEnabled
  KIVO_WEBVIEW2_UNUSED(11)  // put_AreDefaultContextMenusEnabled
  KIVO_WEBVIEW2_UNUSED(12)  // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL /*allowed*/) { return E_NOTIMPL; }
};

struct ICoreWebView2 : IUnknown {
  static constexpr GUID INTERFACE_ID = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) {
    *settings = nullptr;
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(1)  // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR /*uri*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(3)  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* /*handler*/,
                                                           EventRegistrationToken* /*token*/) {
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(5)   // remove_NavigationStarting
  KIVO_WEBVIEW2_UNUSED(6)   // add_ContentLoading
  KIVO_WEBVIEW2_UNUSED(7)   // remove_ContentLoading
  KIVO_WEBVIEW2_UNUSED(8)   // add_SourceChanged
  KIVO_WEBVIEW2_UNUSED(9)   // remove_SourceChanged
  KIVO_WEBVIEW2_UNUSED(10)  // add_HistoryChanged
  KIVO_WEBVIEW2_UNUSED(11)  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* /*handler*/,
                                                            EventRegistrationToken* /*token*/) {
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(13)  // remove_NavigationCompleted
  KIVO_WEBVIEW2_UNUSED(14)  // add_FrameNavigationStarting
  KIVO_WEBVIEW2_UNUSED(15)  // remove_FrameNavigationStarting
  KIVO_WEBVIEW2_UNUSED(16)  // add_FrameNavigationCompleted
  KIVO_WEBVIEW2_UNUSED(17)  // remove_FrameNavigationCompleted
  KIVO_WEBVIEW2_UNUSED(18)  // add_ScriptDialogOpening
  KIVO_WEBVIEW2_UNUSED(19)  // remove_ScriptDialogOpening
  KIVO_WEBVIEW2_UNUSED(20)  // add_PermissionRequested
  KIVO_WEBVIEW2_UNUSED(21)  // remove_PermissionRequested
  KIVO_WEBVIEW2_UNUSED(22)  // add_ProcessFailed
  KIVO_WEBVIEW2_UNUSED(23)  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR /*script*/, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* /*handler*/) {
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(25)  // RemoveScriptToExecuteOnDocumentCreated
  // The handler (ICoreWebView2ExecuteScriptCompletedHandler) may be null; the window passes none.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR /*script*/, IUnknown* /*handler*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(27)  // CapturePreview
  KIVO_WEBVIEW2_UNUSED(28)  // Reload
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR /*json*/) { return E_NOTIMPL; }
  KIVO_WEBVIEW2_UNUSED(30)  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* /*handler*/,
                                                           EventRegistrationToken* /*token*/) {
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(32)  // remove_WebMessageReceived
  KIVO_WEBVIEW2_UNUSED(33)  // CallDevToolsProtocolMethod
  KIVO_WEBVIEW2_UNUSED(34)  // get_BrowserProcessId
  KIVO_WEBVIEW2_UNUSED(35)  // get_CanGoBack
  KIVO_WEBVIEW2_UNUSED(36)  // get_CanGoForward
  KIVO_WEBVIEW2_UNUSED(37)  // GoBack
  KIVO_WEBVIEW2_UNUSED(38)  // GoForward
  KIVO_WEBVIEW2_UNUSED(39)  // GetDevToolsProtocolEventReceiver
  KIVO_WEBVIEW2_UNUSED(40)  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* /*handler*/,
                                                           EventRegistrationToken* /*token*/) {
    return E_NOTIMPL;
  }
};

// ---- Event arguments ----

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that posted the message.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) {
    *source = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) {
    *json = nullptr;
    return E_NOTIMPL;
  }
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) {
    *uri = nullptr;
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(1)  // put_NewWindow
  KIVO_WEBVIEW2_UNUSED(2)  // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL /*handled*/) { return E_NOTIMPL; }
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) {
    *uri = nullptr;
    return E_NOTIMPL;
  }
  KIVO_WEBVIEW2_UNUSED(1)  // get_IsUserInitiated
  KIVO_WEBVIEW2_UNUSED(2)  // get_IsRedirected
  KIVO_WEBVIEW2_UNUSED(3)  // get_RequestHeaders
  KIVO_WEBVIEW2_UNUSED(4)  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL /*cancel*/) { return E_NOTIMPL; }
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) {
    *success = FALSE;
    return E_NOTIMPL;
  }
};

#undef KIVO_WEBVIEW2_UNUSED

// ---- Our side ----

// The documented entry of WebView2Loader.dll.
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* LOADER_ENTRY = "CreateCoreWebView2EnvironmentWithOptions";

// The runtime client library's entry, which WebView2Loader.dll calls once it has found the runtime:
// whether the caller is a loader of its own (always true), the kind of runtime (0 installed, 1 a fixed
// version folder), the user data folder, the options and the handler. Its description is not published;
// the first argument is a C++ bool there, passed here as a whole register holding 1, which reads the
// same whether the entry takes a bool or a BOOL.
using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(BOOL own_loader, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* CLIENT_ENTRY = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int RUNTIME_INSTALLED = 0;
inline constexpr int RUNTIME_FIXED_FOLDER = 1;

// A reference to a COM object: released when it goes.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds.
  explicit ComRef(Interface* owned) : pointer_(owned) {}
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() { reset(); }

  // A new reference to `borrowed`.
  static ComRef share(Interface* borrowed) {
    if (borrowed) borrowed->AddRef();
    return ComRef(borrowed);
  }
  void reset() {
    if (Interface* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // For an out-parameter: releases what is held and hands out the slot.
  Interface** put() {
    reset();
    return &pointer_;
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

// A handler object around a function; `Interface` has one method, Invoke(Args...).
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, Interface::INTERFACE_ID)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_ ? body_(args...) : S_OK; }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

// The handler class of an interface, from the parameters of its Invoke.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
struct CallbackOf;
template <typename Interface, typename... Args>
struct CallbackOf<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Type = Callback<Interface, Args...>;
};

// A new handler holding one reference, which the returned ComRef owns.
template <typename Interface, typename Body>
ComRef<Interface> make_callback(Body body) {
  return ComRef<Interface>(new typename CallbackOf<Interface>::Type(std::move(body)));
}

}  // namespace kivo::platform::webview2
// NOLINTEND(readability-identifier-naming)
