#pragma once
// The service's admin commands run in the test's process, with what they print captured.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "account_service/programs.hpp"

namespace kivo::account_service::testing {

struct AdminRun {
  int code = 0;
  std::string out;
  std::string err;
};

inline AdminRun run_admin_captured(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  const int code = run_admin(args);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {code, out.str(), err.str()};
}

}  // namespace kivo::account_service::testing
