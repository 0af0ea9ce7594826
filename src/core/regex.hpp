#pragma once
// PCRE2 patterns compiled once with UTF + UCP, so \b, \w and \s are Unicode-aware.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::core {

class Regex {
 public:
  enum class Case { Sensitive, Insensitive };
  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, Case letter_case = Case::Sensitive);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  struct Match {
    size_t begin = 0;  // byte offsets into the subject
    size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // group 0 is the whole match
  };

  bool search(std::string_view subject) const;
  std::optional<Match> find(std::string_view subject, size_t start = 0) const;
  std::vector<Match> find_all(std::string_view subject) const;
  bool full_match(std::string_view subject) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::core
