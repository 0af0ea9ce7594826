#pragma once
// One maintenance command of `kivo-account-server admin`: its name, usage line, options and action.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "account_service/cli_args.hpp"
#include "account_service/store.hpp"

namespace kivo::account_service {

struct AdminContext {
  Store& store;
  const CliArgs& args;
  double now;
};

struct AdminCommand {
  const char* name;
  const char* usage;
  std::set<std::string> options;
  std::function<int(AdminContext&)> run;
};

// Releases and the release signing key.
std::vector<AdminCommand> release_admin_commands();
// Organisations, their members, spaces and models.
std::vector<AdminCommand> org_admin_commands();

}  // namespace kivo::account_service
