// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll) and for
// WebView2Loader.dll in the desktop window's checks. Each entry appends what it was given, one line, to
// the file KIVO_FAKE_RUNTIME_LOG names, then does what KIVO_FAKE_RUNTIME_MODE says:
//   refuse      return E_FAIL at once;
//   fail-later  answer E_ACCESSDENIED through the handler from the caller's message loop;
//   serve       make a stand-in view: an environment, a controller and a view that log what they are
//               told (one line each) and keep the handlers they are given, which the exported
//               fake_view_* functions call as the view would, on the window's thread.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/window/webview2_interfaces.hpp"

using namespace kivo::platform::webview2;

namespace {

// Returns an empty string both for a variable that is not set and for a value that does not fit.
// GetEnvironmentVariableW answers the needed size, terminator included, when the buffer is too
// small, so a length of MAX_PATH or more means the buffer must not be read.
std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Opens and closes the file for each line, so that a test in the same process can read the log
// while the view is still at work. Binary mode keeps the line end to one byte, since the checks
// compare whole lines.
void append_line(const std::wstring& text) {
  const std::wstring log = environment(L"KIVO_FAKE_RUNTIME_LOG");
  if (log.empty()) return;
  // The first conversion only measures. The length is passed explicitly, so no terminator is
  // counted or written, and an empty text gives size 0 and a bare line end.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), line.data(), size, nullptr, nullptr);
  line.push_back('\n');
  if (FILE* file = _wfopen(log.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

// The quotes keep an empty string ('') apart from a null pointer (null) in the log.
std::wstring text_or_null(LPCWSTR text) { return text ? std::wstring(L"'") + text + L"'" : L"null"; }

// The handler of a fail-later request, with the reference act() took on it, until answer_later()
// hands it the failure.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* waiting = nullptr;

// A timer without a window is delivered by the caller's message loop on the thread that set it. It
// would repeat, so it is killed first. The slot is emptied before Invoke, so that a request made
// from inside the handler can fill it again.
void CALLBACK answer_later(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (auto* handler = waiting) {
    waiting = nullptr;
    handler->Invoke(E_ACCESSDENIED, nullptr);
    handler->Release();
  }
}

// ---- The stand-in view ----

std::string utf8(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Work for the caller's message loop, as the view does its answers later.
std::vector<std::function<void()>> later;

// The list is swapped out before anything runs, because work may queue more: the environment's
// answer leads to a controller request, which calls do_later() again. That lands in the new list
// with its own timer instead of growing the vector being walked. The first timer to fire runs all
// that is queued, so a later one may find nothing.
void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  std::vector<std::function<void()>> due;
  due.swap(later);
  for (auto& work : due) work();
}

// With no window the timer id 0 is ignored and a new timer is made per call. The list has no lock,
// and the work runs only if the calling thread dispatches messages, so this is to be called on the
// window's thread.
void do_later(std::function<void()> work) {
  later.push_back(std::move(work));
  SetTimer(nullptr, 0, 20, run_later);
}

// The text in COM task memory, which the receiver frees with CoTaskMemFree. The extra element is
// the terminator: 3 characters take (3 + 1) * 2 = 8 bytes.
LPWSTR task_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// IUnknown for an object that lives as long as the library (the view's objects are few and kept).
template <typename Interface>
struct Kept : Interface {
  // Knows IUnknown and the one interface it is made for. An object that must also answer to a base
  // interface overrides this, as Controller does.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, Interface::INTERFACE_ID)) {
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant and never reach zero. The objects are members of one another (settings
  // in view, view in controller, controller in environment), so none could be deleted by itself.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Base of the event arguments. These live on the stack of the function that raises the event, so a
// handler may use them only until its Invoke returns, whatever references it takes.
template <typename Interface>
struct Arguments : Interface {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct Settings : Kept<ICoreWebView2Settings> {
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override { return note(L"web messages", on); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return note(L"status bar", on); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return note(L"developer tools", on); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override { return note(L"host objects", on); }
  // Writes lines such as "setting host objects=0", which the window's checks look for word for
  // word.
  static HRESULT note(const wchar_t* what, BOOL on) {
    append_line(std::wstring(L"setting ") + what + L"=" + std::to_wstring(on ? 1 : 0));
    return S_OK;
  }
};

// A handler slot stays null until the window registers for that event. The view outlives a single
// window, so the next window's registrations replace the ones before.
struct View : Kept<ICoreWebView2> {
  Settings settings;
  ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
  ICoreWebView2NavigationStartingEventHandler* on_starting = nullptr;
  ICoreWebView2NavigationCompletedEventHandler* on_completed = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(on_starting, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return keep(on_completed, handler, token);
  }
  // The script goes to a separate file because it may span lines, which would break the log's one
  // line per call. The file is rewritten each time and holds the latest script.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The script itself goes to a file of its own, beside the log.
    if (FILE* file = _wfopen((environment(L"KIVO_FAKE_RUNTIME_LOG") + L".script").c_str(), L"wb")) {
      const std::string text = utf8(script);
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
    append_line(L"script added");
    if (handler) {
      // The answer comes after this call has returned, so the handler is held until then.
      handler->AddRef();
      do_later([handler] {
        handler->Invoke(S_OK, L"1");
        handler->Release();
      });
    }
    return S_OK;
  }
  // Nothing is executed: only the first 40 characters are logged, and a test that needs a result
  // posts it itself through fake_view_post().
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown*) override {
    append_line(L"execute " + std::wstring(script).substr(0, 40));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    append_line(L"answer " + std::wstring(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(on_message, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(on_new_window, handler, token);
  }

  // Shared by the four event registrations. The reference is taken because the handler is called
  // long after this returns; the token is the same for each, as nothing here looks a handler up by
  // it.
  template <typename Handler>
  static HRESULT keep(Handler*& slot, Handler* handler, EventRegistrationToken* token) {
    handler->AddRef();
    slot = handler;
    token->value = 1;
    return S_OK;
  }
};

struct Controller : Kept<ICoreWebView2Controller2> {
  View view;
  // Kept answers only to the newer controller interface and IUnknown, so the identifier of the
  // base interface is handled here first.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (IsEqualIID(id, ICoreWebView2Controller::INTERFACE_ID)) {
      *out = static_cast<ICoreWebView2Controller*>(this);
      return S_OK;
    }
    return Kept<ICoreWebView2Controller2>::QueryInterface(id, out);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    append_line(L"visible=" + std::to_wstring(visible ? 1 : 0));
    return S_OK;
  }
  // Written as left, top, right, bottom, the order rect_text() in the window's checks uses.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    append_line(L"bounds " + std::to_wstring(bounds.left) + L"," + std::to_wstring(bounds.top) + L"," +
                std::to_wstring(bounds.right) + L"," + std::to_wstring(bounds.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    append_line(L"closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
    append_line(L"background " + std::to_wstring(colour.a) + L"," + std::to_wstring(colour.r) + L"," +
                std::to_wstring(colour.g) + L"," + std::to_wstring(colour.b));
    return S_OK;
  }
};

struct Environment : Kept<ICoreWebView2Environment> {
  Controller controller;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The class name shows which window was given as the parent.
    wchar_t name[64] = {};
    GetClassNameW(parent, name, 64);
    append_line(std::wstring(L"controller for ") + name);
    handler->AddRef();
    do_later([this, handler] {
      handler->Invoke(S_OK, &controller);
      handler->Release();
    });
    return S_OK;
  }
};

// Made by the first request in serve mode and kept for later windows. While it is null, the
// fake_view_* functions do nothing.
Environment* served = nullptr;

struct StartingArguments : Arguments<ICoreWebView2NavigationStartingEventArgs> {
  std::wstring uri;
  BOOL cancelled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = task_copy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
};

struct CompletedArguments : Arguments<ICoreWebView2NavigationCompletedEventArgs> {
  // Each completed navigation counts as a success; a failed load is not acted out.
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = TRUE;
    return S_OK;
  }
};

// Source and message are whatever the test passes, so it can speak as a page of another site.
struct MessageArguments : Arguments<ICoreWebView2WebMessageReceivedEventArgs> {
  std::wstring source;
  std::wstring json;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = task_copy(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = task_copy(json);
    return S_OK;
  }
};

struct NewWindowArguments : Arguments<ICoreWebView2NewWindowRequestedEventArgs> {
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = task_copy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

// A navigation as the view makes one: the starting event (which may cancel it), then its completion.
BOOL navigation(View& view, const std::wstring& uri) {
  StartingArguments starting;
  starting.uri = uri;
  if (view.on_starting) view.on_starting->Invoke(&view, &starting);
  // The handler has run to its end by now, so its put_Cancel is already in the arguments. A
  // cancelled navigation raises no completion.
  if (!starting.cancelled) {
    CompletedArguments completed;
    if (view.on_completed) view.on_completed->Invoke(&view, &completed);
  }
  return starting.cancelled;
}

// The request is logged at once, its events follow from the message loop. The address is copied
// because the caller's string need not last until the timer fires.
HRESULT View::Navigate(LPCWSTR uri) {
  append_line(L"navigate " + std::wstring(uri));
  const std::wstring address = uri;
  do_later([this, address] { navigation(*this, address); });
  return S_OK;
}

// Both entries end here. A mode that is unset or unknown, or a null handler, gives the same E_FAIL
// as refuse.
HRESULT act(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring mode = environment(L"KIVO_FAKE_RUNTIME_MODE");
  if (mode == L"fail-later" && handler) {
    handler->AddRef();
    waiting = handler;
    SetTimer(nullptr, 0, 50, answer_later);
    return S_OK;
  }
  if (mode == L"serve" && handler) {
    if (!served) served = new Environment();
    handler->AddRef();
    do_later([handler] {
      handler->Invoke(S_OK, served);
      handler->Release();
    });
    return S_OK;
  }
  return E_FAIL;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(BOOL own_loader, int runtime_kind, LPCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Stays "none" when there are no options or they name no version.
  std::wstring target = L"none";
  ICoreWebView2EnvironmentOptions* asked = nullptr;
  if (options && SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::INTERFACE_ID,
                                                   reinterpret_cast<void**>(&asked)))) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(asked->get_TargetCompatibleBrowserVersion(&version)) && version) {
      target = version;
      CoTaskMemFree(version);
    }
    asked->Release();
  }
  append_line(L"internal own_loader=" + std::to_wstring(own_loader) + L" kind=" + std::to_wstring(runtime_kind) +
              L" data=" + text_or_null(user_data_folder) + L" target=" + target);
  return act(handler);
}

// The loader's entry gets typed options and logs only whether there were any.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  append_line(L"loader folder=" + text_or_null(browser_folder) + L" data=" + text_or_null(user_data_folder) +
              L" options=" + (options ? L"yes" : L"no"));
  return act(handler);
}

// ---- What the page and the user do, on the window's thread ----

extern "C" __declspec(dllexport) void fake_view_post(LPCWSTR source, LPCWSTR json) {
  if (!served || !served->controller.view.on_message) return;
  MessageArguments message;
  message.source = source;
  message.json = json;
  served->controller.view.on_message->Invoke(&served->controller.view, &message);
}

// True when the window cancelled the navigation.
extern "C" __declspec(dllexport) BOOL fake_view_navigate(LPCWSTR uri) {
  return served ? navigation(served->controller.view, uri) : FALSE;
}

// True when the window handled the request (no new window).
extern "C" __declspec(dllexport) BOOL fake_view_new_window(LPCWSTR uri) {
  if (!served || !served->controller.view.on_new_window) return FALSE;
  NewWindowArguments request;
  request.uri = uri;
  served->controller.view.on_new_window->Invoke(&served->controller.view, &request);
  return request.handled;
}
