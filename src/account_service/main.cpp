// kivo-account-server: the account service, or with "admin" its maintenance commands.
#include <iostream>
#include <string>
#include <vector>

#include "account_service/programs.hpp"
#include "core/curl_setup.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"

int main(int argc, char** argv) {
  kivo::platform::use_utf8_console();
  // The model gateway's CA file (KIVO_CA_BUNDLE) named in UTF-8, as kivo.exe reads it.
  kivo::core::set_environment_reader(&kivo::platform::environment_variable);
  const std::vector<std::string> args = kivo::platform::utf8_arguments(argc, argv);
  try {
    if (!args.empty() && args.front() == "admin") {
      return kivo::account_service::run_admin(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return kivo::account_service::run_server(args);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
