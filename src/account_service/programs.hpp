#pragma once
// The two faces of kivo-account-server: the service itself and the admin commands.
#include <string>
#include <vector>

namespace kivo::account_service {

// `--listen HOST:PORT --db PATH [--base-path P] …`; returns the exit code.
int run_server(const std::vector<std::string>& args);
// `admin --db PATH <command> …`; returns the exit code.
int run_admin(const std::vector<std::string>& args);

// Splits "127.0.0.1:8790" or "[::1]:8790". Throws UsageError.
std::pair<std::string, uint16_t> parse_listen(const std::string& text);

}  // namespace kivo::account_service
