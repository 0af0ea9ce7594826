/*
 * Runs the account server from its command line. The options are parsed and checked first; then
 * the host is created, its base URL printed, and the calling thread waits for a stop request
 * before it stops the host. The exit code tells the outcomes apart: 0 for help or an orderly stop,
 * 2 for a refused command line, 1 when the service cannot start.
 */
#include <iostream>

#include "account_service/cli_args.hpp"
#include "account_service/programs.hpp"
#include "account_service/service_host.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"
#include "platform/stop_requests.hpp"

namespace kivo::account_service {

namespace {

constexpr const char* SERVER_USAGE =
    "用法：kivo-account-server --listen 127.0.0.1:8790 --db PATH [--base-path /kivo]\n"
    "  [--argon2-time-cost N] [--argon2-memory-kib N] [--argon2-parallelism N]\n"
    "  [--access-ttl SECONDS] [--refresh-ttl-days DAYS]\n"
    "  [--login-max-failures N] [--login-window SECONDS] [--max-connections N] [--model-timeout SECONDS] [--quiet]\n"
    "     kivo-account-server admin --db PATH <命令> …（admin --help 列出命令）\n"
    "argon2 参数也可由 KIVO_ARGON2_TIME_COST、KIVO_ARGON2_MEMORY_KIB、KIVO_ARGON2_PARALLELISM 设置。\n";

}  // namespace

std::pair<std::string, uint16_t> parse_listen(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:80" close is 4, so the host is the 3 characters from index 1 and the port starts
    // at index 6.
    auto close = text.find("]:");
    if (close == std::string::npos) throw UsageError("监听地址格式应为 主机:端口");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed "::1:80" is read as host "::1" and port
    // 80.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) throw UsageError("监听地址格式应为 主机:端口");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The order matters: the emptiness, length and digit tests keep std::stoi from throwing
  // exceptions of its own. Five digits give at most 99999, which fits an int and is then refused
  // by the range test.
  if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    throw UsageError("监听地址格式应为 主机:端口");
  }
  return {host, static_cast<uint16_t>(std::stoi(port))};
}

int run_server(const std::vector<std::string>& raw) {
  ServiceOptions options;
  server::ServerLimits limits;
  std::pair<std::string, uint16_t> listen;
  try {
    CliArgs args(raw, {"quiet", "help"});
    if (args.flag("help")) {
      std::cout << SERVER_USAGE;
      return 0;
    }
    args.allow_only({"listen", "db", "base-path", "argon2-time-cost", "argon2-memory-kib", "argon2-parallelism",
                     "access-ttl", "refresh-ttl-days", "login-max-failures", "login-window", "max-connections",
                     "model-timeout", "quiet", "help"});
    if (!args.words().empty()) throw UsageError("多余的参数：" + args.words().front());
    listen = parse_listen(args.value("listen").value_or("127.0.0.1:8790"));
    options.db_path = args.required("db");
    options.base_path = normalise_base_path(args.value("base-path").value_or(""));
    // The values from the environment become the defaults of the three options below, so an option
    // on the command line wins over its variable.
    options.argon2 = argon2_params_from_env();
    options.argon2.time_cost = static_cast<uint32_t>(args.number("argon2-time-cost", options.argon2.time_cost, 1, 100));
    options.argon2.memory_kib =
        static_cast<uint32_t>(args.number("argon2-memory-kib", options.argon2.memory_kib, 8, 4 * 1024 * 1024));
    options.argon2.parallelism =
        static_cast<uint32_t>(args.number("argon2-parallelism", options.argon2.parallelism, 1, 64));
    // Checks the merged settings as a set; the ranges above look at one option at a time.
    validate_argon2_params(options.argon2);
    options.tokens.access_ttl_seconds = static_cast<double>(args.number("access-ttl", 900, 1, 86400));
    // Days to seconds: the default 30 becomes 2592000 and the minimum 0.001 becomes 86.4.
    options.tokens.refresh_ttl_seconds = args.real("refresh-ttl-days", 30, 0.001) * 86400;
    options.login_limit.max_failures = static_cast<int>(args.number("login-max-failures", 5, 0, 1000000));
    options.login_limit.window_seconds = args.real("login-window", 900, 1);
    options.log_requests = !args.flag("quiet");
    options.model_timeout_seconds = static_cast<int>(args.number("model-timeout", 120, 1, 3600));
    limits =
        account_server_limits(static_cast<int>(args.number("max-connections", DEFAULT_MAX_CONNECTIONS, 1, 100000)));
  } catch (const std::invalid_argument& error) {
    // normalise_base_path() reports a bad path with this type, not UsageError, so both handlers
    // end in the same way.
    std::cerr << error.what() << "\n" << SERVER_USAGE;
    return 2;
  } catch (const UsageError& error) {
    std::cerr << error.what() << "\n" << SERVER_USAGE;
    return 2;
  }

  // Before the service's threads start: on Linux they inherit the blocked signals, which one waiting
  // thread takes. A request while the service starts is kept and stops it once it runs.
  const core::Event& stopped = platform::watch_stop_requests();

  std::unique_ptr<ServiceHost> host;
  try {
    host = std::make_unique<ServiceHost>(options, listen.first, listen.second, limits);
  } catch (const std::system_error& error) {
    // std::system_error is itself a std::exception, so its handler has to come first for the
    // listening address to be named.
    std::cerr << "无法监听 " << listen.first << ":" << listen.second << "：" << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "账号服务无法启动：" << error.what() << "\n";
    return 1;
  }
  // std::endl flushes, so a parent process reading through a pipe gets the URL before this thread
  // blocks.
  std::cout << host->base_url() << std::endl;

  host->start();
  stopped.wait();
  host->stop();
  std::cout.flush();
  return 0;
}

}  // namespace kivo::account_service
