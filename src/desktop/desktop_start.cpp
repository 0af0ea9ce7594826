/*
 * Starts the desktop program, runs its window and shuts everything down again. The server is bound
 * and serving before the window is created with its address; the shortcut, the tray and the stop
 * watch follow once the holder has the window. The calling thread then stays in the window's run
 * until it closes. Normal closing and a failure inside the try block both lead into the same
 * shutdown sequence, and a stored failure is rethrown at its end.
 */
#include "desktop/desktop_start.hpp"

#include <memory>
#include <thread>

#include "account/account_client.hpp"
#include "app/application.hpp"
#include "app/scheduler.hpp"
#include "config/config.hpp"
#include "desktop/desktop_api.hpp"
#include "desktop/workspace.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/thread_name.hpp"
#include "platform/tray_controller.hpp"
#include "server/http_server.hpp"
#include "server/kivo_handler.hpp"

namespace kivo::desktop {

namespace {

constexpr auto JOIN_LIMIT = std::chrono::seconds(2);
// The stop watch waits on `stop` and only looks at `closing` between waits, so this bounds how
// late it notices an ordinary close.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(200);
const char* const LOCAL_HOST = "127.0.0.1";

// A thread that is waited for with a limit: one that does not end in time is left to the process exit.
struct LimitedThread {
  // Held by the thread as well, so a late thread can still set it after this object is gone.
  std::shared_ptr<core::Event> finished = std::make_shared<core::Event>();

  template <typename Body>
  void start(const char* name, Body body) {
    std::thread([name, body = std::move(body), finished = finished] {
      platform::set_thread_name(name);
      try {
        body();
      } catch (...) {
      }
      // Reached after an exception too, so join does not use up its limit on a body that failed.
      // An exception leaving the thread would terminate the process.
      finished->set();
    }).detach();
  }
  void join(std::chrono::milliseconds limit) const { finished->wait_for(limit); }
};

std::string script_for_test() { return platform::environment_variable(SCRIPT_FOR_TEST_VARIABLE).value_or(""); }

}  // namespace

int run_desktop(core::Event& stop) {
  config::Config config = config::Config::load();
  // Replaces the workspace from the loaded configuration, and must happen before the application
  // is built from it.
  config.workspace = platform::files::utf8_path(desktop_workspace());

  // Request threads and a scheduled run may outlive the shutdown's limits; what they use is shared
  // with them, so it stays valid until the process ends.
  auto holder = std::make_shared<WindowHolder>();
  app::ApplicationOptions options;
  // The window does not exist yet, so the callback captures the holder and looks the window up
  // when it is called.
  options.workspace_picker = [holder](const std::string& current) { return choose_folder(*holder, current); };
  auto application = std::make_shared<app::KivoApplication>(config, std::move(options));
  app::Scheduler scheduler(
      [application] { application->run_due_schedules(); },
      [application](const std::exception& error) { application->record_error("scheduler", error.what()); });

  auto handler = std::make_shared<server::KivoHandler>(*application, server::default_web_root(), LOCAL_HOST);
  // The handler was built from the plain application object, so the callback also holds the shared
  // pointer to keep the application alive for late requests.
  auto http = std::make_shared<server::HttpServer>(
      [handler, application](server::Connection& connection) { handler->handle(connection); }, "kivo-request");
  server::configure_local_server(*http);
  // Port 0 lets the system choose a free port; the actual number can only be read after this call.
  http->bind(LOCAL_HOST, 0);
  std::string address = "http://127.0.0.1:";
  address += std::to_string(http->port());

  auto serving_stop = std::make_shared<core::Event>();
  LimitedThread serving;
  serving.start("kivo-local-server", [http, serving_stop] { http->serve_until(*serving_stop); });

  std::unique_ptr<platform::GlobalHotkey> hotkey;
  std::unique_ptr<platform::TrayController> tray;
  auto closing = std::make_shared<core::Event>();
  LimitedThread stop_watch;
  // Carries an exception past the shutdown steps, which would be skipped if it left the function
  // at once.
  std::exception_ptr failure;
  DesktopApi api(*holder);
  try {
    platform::WindowOptions window_options;
    window_options.url = address;
    window_options.data_folder = application->account().root() / "webview";
    window_options.script_for_test = script_for_test();
    holder->set(platform::create_desktop_window(window_options, api.page_operations()));

    hotkey = std::make_unique<platform::GlobalHotkey>([holder] { show_window(*holder); });
    hotkey->start();
    tray = std::make_unique<platform::TrayController>([holder] { show_window(*holder); },
                                                      [holder] { exit_application(*holder); });
    tray->start();
    // An interrupt closes the window, so the shutdown below runs in its usual order.
    stop_watch.start("kivo-stop-watch", [&stop, closing, holder] {
      // Ends in one of two ways: `stop` is set and the window is destroyed, which makes run return
      // below, or `closing` is set because the window has already closed.
      while (!closing->is_set()) {
        if (stop.wait_for(LOOK_INTERVAL)) {
          exit_application(*holder);
          return;
        }
      }
    });

    holder->get()->run();
  } catch (...) {
    failure = std::current_exception();
  }

  // Lets the stop watch finish while the other parts are being stopped, so the join at the end is
  // usually short.
  closing->set();
  // Both pointers are still null when an earlier step in the try block threw.
  if (hotkey) hotkey->stop();
  if (tray) tray->stop();
  // The serving loop is told to end and given its time before the server is closed.
  serving_stop->set();
  serving.join(JOIN_LIMIT);
  http->close();
  scheduler.stop(JOIN_LIMIT);
  stop_watch.join(JOIN_LIMIT);
  if (failure) std::rethrow_exception(failure);
  return 0;
}

}  // namespace kivo::desktop
