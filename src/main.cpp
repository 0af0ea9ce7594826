// The `kivo` command: the headless start `serve`, or the desktop start without a sub-command.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "desktop/desktop_start.hpp"
#include "platform/thread_name.hpp"
#include "server/serve.hpp"

namespace {

constexpr const char* kUsage =
    "用法：\n"
    "  kivo                      在桌面窗口中启动 Kivo\n"
    "  kivo serve [--host 地址] [--port 端口] [--config 配置文件] [--open-browser]\n"
    "                            以无窗口方式启动本地服务（默认 127.0.0.1:8765）\n"
    "  kivo --help               显示本帮助\n"
    "  kivo --version            显示版本号\n";

int usage_error(const std::string& message) {
  std::cerr << "kivo：" << message << "\n\n" << kUsage;
  return 2;
}

pthread_t signal_thread;

// The signal thread outlives main (it is detached and a second Ctrl+C may come while the process
// exits), so the event it sets is never destroyed.
kivo::core::Event& stop_event() {
  static kivo::core::Event* const event = new kivo::core::Event;
  return *event;
}

// Threads that libraries start before main (the web view's script engine has some) do not block the
// signals; one delivered to them is handed on to the waiting thread instead of ending the process.
extern "C" void pass_signal_on(int number) { pthread_kill(signal_thread, number); }

// Ctrl+C and SIGTERM are taken by a thread that waits for them, so the accept loop stops quietly.
kivo::core::Event& watch_stop_signals() {
  kivo::core::Event& stop = stop_event();
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread waiter([signals, &stop] {
    kivo::platform::set_thread_name("kivo-signals");
    // It stays for the life of the process, so a second signal still finds it.
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) == 0) stop.set();
    }
  });
  signal_thread = waiter.native_handle();
  waiter.detach();
  struct sigaction action {};
  action.sa_handler = pass_signal_on;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << kivo::config::PACKAGE_VERSION << "\n";
    return 0;
  }

  if (args.empty()) {
    kivo::core::Event& stop = watch_stop_signals();
    try {
      return kivo::desktop::run_desktop(stop);
    } catch (const std::exception& error) {
      std::cerr << "Kivo 启动失败：" << error.what() << "\n";
      return 1;
    }
  }

  kivo::server::ServeOptions options;
  std::optional<std::string> config_path;
  if (args[0] != "serve") return usage_error("未知的命令：" + args[0]);
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    if (arg == "--host") {
      auto host = value("--host");
      if (!host || host->empty()) return usage_error("--host 需要一个地址");
      options.host = *host;
    } else if (arg == "--port") {
      auto port = value("--port");
      if (!port) return usage_error("--port 需要一个端口号");
      try {
        long long number = kivo::core::text::parse_int(*port);
        if (number < 0 || number > 65535) throw kivo::core::InvalidInput("range");
        options.port = static_cast<int>(number);
      } catch (const kivo::core::InvalidInput&) {
        return usage_error("端口号必须是 0 到 65535 之间的整数：" + *port);
      }
    } else if (arg == "--config") {
      auto path = value("--config");
      if (!path) return usage_error("--config 需要一个配置文件路径");
      config_path = *path;
    } else if (arg == "--open-browser") {
      options.open_browser = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      return usage_error("无法识别的参数：" + arg);
    }
  }

  kivo::core::Event& stop = watch_stop_signals();
  try {
    kivo::config::Config config = kivo::config::Config::load(config_path);
    return kivo::server::serve(config, options, stop);
  } catch (const std::exception& error) {
    std::cerr << "Kivo 启动失败：" << error.what() << "\n";
    return 1;
  }
}
