/*
 * Sorts command-line arguments into options with values, flags and bare words, then hands them out
 * with type and range checks. The constructor does all the parsing and later calls only read its
 * three containers. It cannot tell a misspelt option from a real one, so a command should call
 * allow_only with its full list of names. Bad input of any kind surfaces as UsageError.
 */
#include "account_service/cli_args.hpp"

#include <cmath>

#include "core/text.hpp"

namespace kivo::account_service {

CliArgs::CliArgs(const std::vector<std::string>& args, const std::set<std::string>& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-x" and a lone "--" are too short to be options and are kept as words.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      words_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    // Splits at the first "=" only, so "--a=b=c" gives name "a" and value "b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (flags.count(name)) {
      if (inline_value) throw UsageError("选项 --" + name + " 不带值");
      flags_.insert(name);
    } else if (inline_value) {
      values_[name] = *inline_value;
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, which lets "-5" be a value, and advances i
      // so it is not parsed again. A repeated option keeps its last value.
      values_[name] = args[++i];
    } else {
      throw UsageError("选项 --" + name + " 缺少值");
    }
  }
}

std::optional<std::string> CliArgs::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string CliArgs::required(const std::string& name) const {
  auto v = value(name);
  if (!v || v->empty()) throw UsageError("缺少选项 --" + name);
  return *v;
}

// The range applies to given values only; the fallback is returned unchecked.
long long CliArgs::number(const std::string& name, long long fallback, long long minimum, long long maximum) const {
  auto v = value(name);
  if (!v) return fallback;
  long long n = 0;
  try {
    n = core::text::parse_int(*v);
  } catch (const std::exception&) {
    throw UsageError("选项 --" + name + " 必须是整数");
  }
  if (n < minimum || n > maximum) {
    throw UsageError("选项 --" + name + " 必须在 " + std::to_string(minimum) + " 到 " + std::to_string(maximum) +
                     " 之间");
  }
  return n;
}

double CliArgs::real(const std::string& name, double fallback, double minimum) const {
  auto v = value(name);
  if (!v) return fallback;
  double d = 0;
  try {
    size_t used = 0;
    d = std::stod(*v, &used);
    // std::stod stops at the first character it cannot use, so "1.5x" would pass as 1.5 without
    // this length check.
    if (used != v->size()) throw std::invalid_argument(*v);
  } catch (const std::exception&) {
    throw UsageError("选项 --" + name + " 必须是数字");
  }
  // std::stod also accepts "inf" and "nan", which isfinite turns away.
  if (!std::isfinite(d) || d < minimum) throw UsageError("选项 --" + name + " 不能小于 " + std::to_string(minimum));
  return d;
}

void CliArgs::allow_only(const std::set<std::string>& known) const {
  for (const auto& [name, _] : values_) {
    if (!known.count(name)) throw UsageError("未知选项 --" + name);
  }
  for (const auto& name : flags_) {
    if (!known.count(name)) throw UsageError("未知选项 --" + name);
  }
}

}  // namespace kivo::account_service
