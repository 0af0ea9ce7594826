// Wraps PCRE2 in 8-bit mode, so subjects are UTF-8 bytes and reported positions are byte offsets.
// The constructor compiles the pattern once; each search then makes its own MatchData, runs
// Impl::match and, where positions or groups are wanted, has to_match copy them out. Matching
// leaves the compiled code unchanged, so searches share no mutable state. The width macro has to
// come before pcre2.h, which picks its function names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace kivo::core {

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

struct MatchData {
  // Sized from the pattern, so there is room for every group and a successful match never returns
  // 0 for a short vector.
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }

  // Runs one match; returns false when there is none. Other failures (resource limits) throw, so a
  // pattern that guards something never silently passes.
  bool match(std::string_view subject, size_t start, uint32_t options, MatchData& md) const {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, md.data,
                         nullptr);
    // The interpreter does not use the JIT stack, so the same match is run again there before it
    // counts as failed.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       options | PCRE2_NO_JIT, md.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));
    return true;
  }

  Match to_match(std::string_view subject, MatchData& md) const {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    uint32_t pairs = pcre2_get_ovector_count(md.data);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    Match m;
    m.begin = ovector[0];
    m.end = ovector[1];
    for (uint32_t i = 0; i <= groups; ++i) {
      // A group that took no part becomes nullopt, not empty text, and keeps its place: (a)|(b) on
      // "b" gives "b", nullopt, "b".
      if (i >= pairs || ovector[2 * i] == PCRE2_UNSET) {
        m.groups.emplace_back(std::nullopt);
      } else {
        m.groups.emplace_back(std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
      }
    }
    return m;
  }
};

Regex::Regex(std::string_view pattern, Case letter_case) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  // MATCH_INVALID_UTF lets malformed subjects be searched (bad bytes never match) instead of failing.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (letter_case == Case::Insensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
  // Throwing here still destroys impl_, whose null code pcre2_code_free accepts.
  if (!impl_->code) throw std::invalid_argument(error_text(error) + " at offset " + std::to_string(offset));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter is used
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject) const {
  MatchData md(impl_->code);
  return impl_->match(subject, 0, 0, md);
}

std::optional<Regex::Match> Regex::find(std::string_view subject, size_t start) const {
  // PCRE2 reports a start past the end as an error, which match would throw; here it is simply no
  // match.
  if (start > subject.size()) return std::nullopt;
  MatchData md(impl_->code);
  if (!impl_->match(subject, start, 0, md)) return std::nullopt;
  return impl_->to_match(subject, md);
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  MatchData md(impl_->code);
  // Example: a* on "ba" matches empty at 0, fails the retry there, steps to 1, finds "a" up to 2,
  // then matches empty at 2: three results.
  size_t start = 0;
  bool after_empty = false;
  while (start <= subject.size()) {
    // After an empty match, first look for a non-empty one at the same place, then move on one
    // character, so that every position is tried once (Python's finditer does the same).
    uint32_t options = after_empty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    if (!impl_->match(subject, start, options, md)) {
      if (!after_empty) break;
      after_empty = false;
      if (start >= subject.size()) break;
      // One byte, then past any continuation bytes, so the next search starts on a character: for
      // a two-byte é from 0 to 2.
      ++start;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      continue;
    }
    Match m = impl_->to_match(subject, md);
    after_empty = m.begin == m.end;
    start = m.end;
    out.push_back(std::move(m));
  }
  return out;
}

// The end anchor is part of the match, so PCRE2 backtracks to reach the end: a|ab accepts "ab",
// though find would stop after "a".
bool Regex::full_match(std::string_view subject) const {
  MatchData md(impl_->code);
  return impl_->match(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md);
}

}  // namespace kivo::core
