// The `kivo` command: the headless start `serve`, or the desktop start without a sub-command.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/curl_setup.hpp"
#include "core/errors.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"
#include "desktop/desktop_start.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/stop_requests.hpp"
#include "server/serve.hpp"

namespace {

constexpr const char* kUsage =
    "用法：\n"
    "  kivo                      在桌面窗口中启动 Kivo\n"
    "  kivo serve [--host 地址] [--port 端口] [--config 配置文件] [--open-browser]\n"
    "                            以无窗口方式启动本地服务（默认 127.0.0.1:8765）\n"
    "  kivo --help               显示本帮助\n"
    "  kivo --version            显示版本号\n";

// Exit code 2 marks a wrong command line; a failed start gives 1, and help or version gives 0.
int usage_error(const std::string& message) {
  std::cerr << "kivo：" << message << "\n\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kivo::platform::use_utf8_console();
  // The CA file's name as UTF-8 also where the C library's environment is in another code page.
  kivo::core::set_environment_reader(&kivo::platform::environment_variable);
  // Holds the arguments without the program name, so args[0] is already the sub-command or a
  // leading option.
  const std::vector<std::string> args = kivo::platform::utf8_arguments(argc, argv);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << kivo::config::PACKAGE_VERSION << "\n";
    return 0;
  }

  // No arguments means the desktop start. Both ways out of this block return, so the code below
  // can read args[0] without another check.
  if (args.empty()) {
    kivo::core::Event& stop = kivo::platform::watch_stop_requests();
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
    // Takes the following argument and moves the loop's own index onto it, so the loop does not
    // read the value as an option. It gives nullopt at the end of the list. The next argument is
    // taken whatever it looks like: "--host --port" makes "--port" the host.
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
        // The range is checked while the number is still a long long, before the narrowing to int.
        // A number outside it joins unparsable text in the same handler: 70000 and "abc" give the
        // same message, while 0 is accepted.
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
      // Arguments are handled from left to right, so help is shown only if everything before it
      // was accepted.
      std::cout << kUsage;
      return 0;
    } else {
      return usage_error("无法识别的参数：" + arg);
    }
  }

  // Stop requests are watched before the configuration is loaded, and the same event is handed to
  // the server.
  kivo::core::Event& stop = kivo::platform::watch_stop_requests();
  try {
    // Loading sits inside the try so that a configuration error also ends in a message and exit
    // code 1. Without --config the path is nullopt; if it is repeated, the last one counts.
    kivo::config::Config config = kivo::config::Config::load(config_path);
    return kivo::server::serve(config, options, stop);
  } catch (const std::exception& error) {
    std::cerr << "Kivo 启动失败：" << error.what() << "\n";
    return 1;
  }
}
