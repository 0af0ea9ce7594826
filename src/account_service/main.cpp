// kivo-account-server: the account service, or with "admin" its maintenance commands.
#include <iostream>
#include <string>
#include <vector>

#include "account_service/programs.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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
