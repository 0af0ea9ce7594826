#pragma once
// Line diffs for the previews shown before a write: a linear-space O(ND) difference (forward and
// backward searches meeting in the middle) over interned lines, and the unified form with context.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::tools {

// The lines' edit script: for each line of `before` whether it goes, for each of `after` whether it
// comes. The kept lines, in order, are a common subsequence of both. Lines are compared with their line
// feed, so a last line without one differs from the same text with one.
struct LineChanges {
  std::vector<char> removed;
  std::vector<char> added;
};
LineChanges diff_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after);

// Splits at line feeds, each line keeping its own; a text ending without one has a last line without it.
std::vector<std::string_view> split_lines_keeping_ends(std::string_view text);

struct UnifiedDiff {
  std::string text;
  size_t omitted_lines = 0;  // diff lines left out beyond the limits
  size_t total_lines = 0;    // diff lines in all, headers included
};

struct DiffLimits {
  size_t context = 3;
  size_t max_lines = 2000;
  size_t max_bytes = 200 * 1024;
};

// "--- a/<path>", "+++ b/<path>", then hunks "@@ -l,n +l,n @@" with `context` lines around each change.
// Beyond the limits the text stops at a whole line and ends with a line saying how many were left out.
// Identical texts give an empty text.
UnifiedDiff unified_diff(std::string_view path, std::string_view before, std::string_view after,
                         const DiffLimits& limits = {});

}  // namespace kivo::tools
