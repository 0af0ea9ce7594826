#include "server/serve.hpp"

#include <iostream>
#include <memory>
#include <thread>

#include "app/application.hpp"
#include "app/scheduler.hpp"
#include "core/json.hpp"
#include "platform/desktop_services.hpp"
#include "server/http_server.hpp"
#include "server/kivo_handler.hpp"

namespace kivo::server {

int serve(const config::Config& config, const ServeOptions& options, core::Event& stop) {
  // A chat, an approval wait or a scheduled run may still be going when the stop comes; the request
  // threads and the scheduler's thread share what they use, so it stays valid until they end.
  auto application = std::make_shared<app::KivoApplication>(config);
  app::Scheduler scheduler(
      [application] { application->run_due_schedules(); },
      [application](const std::exception& error) { application->record_error("scheduler", error.what()); });

  auto handler = std::make_shared<KivoHandler>(
      *application, options.web_root.empty() ? default_web_root() : options.web_root, options.host);
  HttpServer server([handler, application](Connection& connection) { handler->handle(connection); }, "kivo-request");
  configure_local_server(server);
  try {
    server.bind(options.host, static_cast<uint16_t>(options.port));
  } catch (const std::system_error&) {
    server.bind(options.host, 0);  // the requested port is taken or refused: let the system choose
  }

  std::string address = "http://" + options.host + ":" + std::to_string(server.port());
  std::string workspace = core::json::text(application->public_settings(), "workspace");
  std::cout << "\n  Kivo 已启动：" << address << "\n  当前项目：" << workspace << "\n  按 Ctrl+C 可停止运行。\n\n"
            << std::flush;

  if (options.open_browser) {
    std::thread([address] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      platform::open_url(address);
    }).detach();
  }

  server.serve_until(stop);
  server.close();
  scheduler.stop(std::chrono::seconds(2));
  return 0;
}

}  // namespace kivo::server
