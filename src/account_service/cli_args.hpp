#pragma once
// Command-line options of the form "--name value" or "--name=value", plus bare words.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::account_service {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CliArgs {
 public:
  // `flags` are options without a value; every other "--x" takes one. Throws UsageError.
  CliArgs(const std::vector<std::string>& args, const std::set<std::string>& flags);

  std::optional<std::string> value(const std::string& name) const;
  std::string required(const std::string& name) const;
  bool flag(const std::string& name) const { return flags_.count(name) > 0; }
  // A whole number in [minimum, maximum], or the fallback when absent.
  long long number(const std::string& name, long long fallback, long long minimum, long long maximum) const;
  double real(const std::string& name, double fallback, double minimum) const;
  const std::vector<std::string>& words() const { return words_; }
  // Fails on any option not in `known`.
  void allow_only(const std::set<std::string>& known) const;

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
  std::vector<std::string> words_;
};

}  // namespace kivo::account_service
