// The desktop window on Linux: a frameless GTK window around a WebKitGTK view. Operations from other
// threads are queued to the GTK main loop; the folder chooser waits for the user's answer. Built as a
// module of its own, loaded only by the desktop start, so the headless start never maps GTK or WebKit;
// it uses nothing of ours but headers.
#include "platform/desktop_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/linux/window/page_bridge.hpp"
#include "platform/linux/window/window_module.hpp"

namespace kivo::platform {

namespace {

// What a waiting thread shares with the window: one lock and signal for all answers, and whether the
// window's loop has ended (after which no queued task will ever run).
struct WaitState {
  // Guards `closed` and the `done` and `folder` of each answer that shares this state.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

// One folder request, shared by the waiting thread, the queued task and the dialog. `done` is kept
// apart from `folder` because an empty folder is also a valid answer: the user cancelled.
struct FolderAnswer {
  std::shared_ptr<WaitState> wait;
  bool done = false;
  std::optional<std::string> folder;

  // The first answer wins. A chosen path is given first, and the dialog's cleanup then gives
  // "nothing", which `done` turns away. It takes the lock itself, so the caller must not hold it.
  void give(std::optional<std::string> value) {
    std::lock_guard lock(wait->mutex);
    if (done) return;
    done = true;
    folder = std::move(value);
    wait->changed.notify_all();
  }
};

std::string origin_of(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

bool opens_in_browser(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

// Must be owned by a shared_ptr before an operation is posted: with no owner weak_from_this is
// empty and the task would do nothing. GTK signals get the bare pointer instead, so the widgets
// must not outlive the object.
class GtkDesktopWindow : public DesktopWindow, public std::enable_shared_from_this<GtkDesktopWindow> {
 public:
  GtkDesktopWindow(const WindowOptions& options, PageOperations operations)
      : options_(options), origin_(origin_of(options.url)), operations_(std::move(operations)) {}

  // Wakes threads still waiting for a folder, then destroys the widgets directly, so the last
  // reference has to be dropped on the GTK thread. After a normal close on_destroy has already
  // cleared window_ and nothing is destroyed twice.
  ~GtkDesktopWindow() override {
    mark_closed();
    if (window_) gtk_widget_destroy(window_);
  }

  void build();

  void minimize() override {
    post([](GtkDesktopWindow& self) { gtk_window_iconify(GTK_WINDOW(self.window_)); });
  }
  void maximize() override {
    post([](GtkDesktopWindow& self) { gtk_window_maximize(GTK_WINDOW(self.window_)); });
  }
  void restore() override {
    post([](GtkDesktopWindow& self) { gtk_window_unmaximize(GTK_WINDOW(self.window_)); });
  }
  // A window can be hidden, minimized or merely behind others; each of the three calls undoes one
  // of these.
  void show() override {
    post([](GtkDesktopWindow& self) {
      gtk_widget_show(self.window_);
      gtk_window_deiconify(GTK_WINDOW(self.window_));
      gtk_window_present(GTK_WINDOW(self.window_));
    });
  }
  // Ends the program's loop indirectly: destroying the widget emits "destroy", on_destroy quits
  // gtk_main, and run then returns.
  void destroy() override {
    post([](GtkDesktopWindow& self) { gtk_widget_destroy(self.window_); });
  }
  std::optional<std::string> choose_folder(const std::string& start) override;
  // Blocks until on_destroy quits the loop. Waiters are released even when there was no window to
  // run, since no queued task would answer them afterwards.
  void run() override {
    if (window_) {
      gtk_widget_show_all(window_);
      gtk_main();
    }
    mark_closed();
  }

 private:
  // The weak pointer keeps a queued task from prolonging the window's life.
  struct Task {
    std::weak_ptr<GtkDesktopWindow> window;
    std::function<void(GtkDesktopWindow&)> work;
  };

  // Queued rather than run at once even on the window's thread, so a page call that closes the
  // window still gets its answer first. A task finding the window gone does nothing.
  void post(std::function<void(GtkDesktopWindow&)> work) {
    auto* task = new Task{weak_from_this(), std::move(work)};
    // Default priority lets the task take its turn with input events rather than wait until the
    // loop is idle. The last argument frees the task whenever the source goes away, whether it ran
    // or not.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* task = static_cast<Task*>(data);
          // The lock keeps the object alive while the work runs, and the window_ test covers an
          // object whose widget is already destroyed, so the posted lambdas use window_ unchecked.
          if (auto self = task->window.lock(); self && self->window_) task->work(*self);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
  }

  // Changing the flag under the lock means a waiter cannot test it, miss the notification and then
  // sleep for good. Calling it again is harmless.
  void mark_closed() {
    std::lock_guard lock(wait_->mutex);
    wait_->closed = true;
    wait_->changed.notify_all();
  }

  void open_folder_dialog(const std::string& start, const std::shared_ptr<FolderAnswer>& answer);
  void answer_page_call(JSCValue* value, WebKitScriptMessageReply* reply);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void page_loaded();

  // GTK destroys the view along with its window, so both pointers are cleared here; tasks and
  // handlers that run later test them for null.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkDesktopWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  WindowOptions options_;
  std::string origin_;
  PageOperations operations_;
  // Shared, because an answer held by a waiting thread or a dialog may outlive the window object.
  std::shared_ptr<WaitState> wait_ = std::make_shared<WaitState>();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool script_ran_ = false;
  // The last button press on the page, for a drag the page starts on its title bar.
  bool button_down_ = false;
  // A copy, since GTK's event is only valid during the signal, while the page's drag request comes
  // later.
  GdkEventButton last_press_{};
};

// Runs once on the GTK thread, after GTK is initialised. The order matters: data manager, context
// and content manager must exist before the view, which takes them at construction, and loading
// comes last so that the bridge and all handlers are in place.
void GtkDesktopWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry hints{};
  hints.min_width = options_.min_width;
  hints.min_height = options_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  std::error_code ec;
  std::filesystem::create_directories(options_.data_folder, ec);
  const std::string data = options_.data_folder.string();
  const std::string cache = (options_.data_folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  // WebKit keeps cookies only in memory unless it is given a file for them.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (options_.data_folder / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit's URL patterns name no port; the page's origin, port included, is checked on every call.
  std::string allowed = origin_;
  if (size_t port = allowed.rfind(':'); port != std::string::npos && port > allowed.find("://") + 2) {
    allowed.erase(port);
  }
  allowed += "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // Injected at document start so the bridge exists before the page's own scripts run, and only in
  // the top frame, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(page_bridge_script(operations_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive unheard. Returning TRUE
  // tells WebKit that the reply is taken care of.
  g_signal_connect(content, "script-message-with-reply-received::" PAGE_BRIDGE_HANDLER,
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<GtkDesktopWindow*>(data)->answer_page_call(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, PAGE_BRIDGE_HANDLER, nullptr);

  if (!options_.text_select) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new("* { user-select: none; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, options_.background.c_str())) {
    webkit_web_view_set_background_color(view_, &background);
  }
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     return static_cast<GtkDesktopWindow*>(data)->decide_policy(decision, type);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkDesktopWindow*>(data)->page_loaded();
                   }),
                   this);
  // Returning FALSE here and in the release handler lets the page still receive its clicks.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                     auto* self = static_cast<GtkDesktopWindow*>(data);
                     self->button_down_ = true;
                     self->last_press_ = *event;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) {
                     static_cast<GtkDesktopWindow*>(data)->button_down_ = false;
                     return FALSE;
                   }),
                   this);
  // The window takes ownership of the view, so view_ needs no unref of its own.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, options_.url.c_str());
}

// Sends one reply on each path, so the page's promise is always settled. It runs on the GTK
// thread, where a slow operation would freeze the window.
void GtkDesktopWindow::answer_page_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  // Only our own page may call the window's operations.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(origin_ + "/") || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string name = raw ? raw : "";
  g_free(raw);
  // Handled here rather than in operations_ because the window manager needs the button, position
  // and time of the real press. If the button is already up no drag starts, yet the page still
  // gets true.
  if (name == "start_drag") {
    if (button_down_ && window_) {
      gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                                 static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root),
                                 last_press_.time);
    }
    JSCValue* answer = jsc_value_new_boolean(context, TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return;
  }
  auto it = operations_.find(name);
  if (it == operations_.end()) {
    webkit_script_message_reply_return_error_message(reply, "unknown operation");
    return;
  }
  JSCValue* answer = jsc_value_new_boolean(context, it->second() ? TRUE : FALSE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// False leaves the decision to WebKit; true means it was settled here.
bool GtkDesktopWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Only these two types carry a navigation action; the cast below would be wrong for a response
  // decision.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  const bool own_page = uri == origin_ || uri.starts_with(origin_ + "/");
  // Only navigation within the view passes. A new window is refused even for the program's own
  // page, which goes to the browser instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own_page || uri == "about:blank")) return false;
  // Links that leave the program (target=_blank, or another site) open in the default browser, so the
  // window, which has no address bar or back button, keeps the program's page.
  if (opens_in_browser(uri) && options_.open_external) options_.open_external(uri);
  // Reached for other schemes too: a file: link is dropped without opening anything.
  webkit_policy_decision_ignore(decision);
  return true;
}

// Load-finished comes with each page load; the flag, set before the call, limits the test script
// to the first.
void GtkDesktopWindow::page_loaded() {
  if (script_ran_ || options_.script_for_test.empty() || !view_) return;
  script_ran_ = true;
  // The text runs as the body of an async function, so it may await and return a value. The
  // callback uses no window pointer, as the window may be gone by then.
  webkit_web_view_call_async_javascript_function(
      view_, options_.script_for_test.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string line;
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          line = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          line = std::string("{\"script_error\":\"") + (error ? error->message : "?") + "\"}";
          if (error) g_error_free(error);
        }
        std::printf("[Kivo desktop test] %s\n", line.c_str());
        // Output to a pipe is buffered, so the reader would otherwise not see the line until
        // later.
        std::fflush(stdout);
      },
      nullptr);
}

// Blocks the calling thread until the user answers or the window closes. Cancelling, closing and a
// call from the window's own thread all give an empty result.
std::optional<std::string> GtkDesktopWindow::choose_folder(const std::string& start) {
  // The window's own thread would wait for itself.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  auto answer = std::make_shared<FolderAnswer>();
  answer->wait = wait_;
  post([start, answer](GtkDesktopWindow& self) { self.open_folder_dialog(start, answer); });
  std::unique_lock lock(wait_->mutex);
  // The predicate is tested before sleeping, so an answer given before this point is not missed.
  // `closed` covers a task that never ran because the loop had ended.
  wait_->changed.wait(lock, [&] { return answer->done || wait_->closed; });
  return answer->done ? answer->folder : std::nullopt;
}

// Shows the dialog and returns at once; the answer comes through its signals, so the GTK loop
// keeps running meanwhile.
void GtkDesktopWindow::open_folder_dialog(const std::string& start, const std::shared_ptr<FolderAnswer>& answer) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("选择项目文件夹", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the main window thus destroys the dialog too, which runs the cleanup below and
  // releases the waiting thread.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  std::error_code ec;
  // A missing or unreadable start folder is ignored and the chooser picks its own; with `ec` the
  // test reports failure instead of throwing.
  if (!start.empty() && std::filesystem::is_directory(start, ec)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  }
  // The holder answers "nothing" when the dialog goes away without a choice (the window closed).
  auto* holder = new std::shared_ptr<FolderAnswer>(answer);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto& answer = *static_cast<std::shared_ptr<FolderAnswer>*>(data);
        std::optional<std::string> chosen;
        // Cancel and closing the dialog give other responses and leave `chosen` empty.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
          }
        }
        // Must come before the destroy: that runs the cleanup, whose "nothing" would otherwise be
        // the first answer.
        answer->give(std::move(chosen));
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      holder,
      [](gpointer data, GClosure*) {
        auto* answer = static_cast<std::shared_ptr<FolderAnswer>*>(data);
        (*answer)->give(std::nullopt);
        delete answer;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

}  // namespace kivo::platform

// C linkage and default visibility let the loader find this function by its plain name. On failure
// `window` is left untouched and `failure` holds the text.
extern "C" __attribute__((visibility("default"))) void KIVO_WINDOW_MODULE_ENTRY(
    const kivo::platform::WindowOptions& options, kivo::platform::PageOperations operations,
    std::shared_ptr<kivo::platform::DesktopWindow>& window, std::string& failure) {
  // Unlike gtk_init, this returns false without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    failure = "没有可用的图形显示";
    return;
  }
  // Building is a separate step after make_shared, and `window` is set only once the window is
  // complete.
  auto created = std::make_shared<kivo::platform::GtkDesktopWindow>(options, std::move(operations));
  created->build();
  window = created;
}
