#include "tools/text_diff.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace kivo::tools {

namespace {

// The searches of one diff together look at no more than this many points; a part still open then is
// shown as removed and added whole. Lines found on one side only are taken out before the search, so
// this is reached only by long texts of few distinct lines rearranged, and keeps them within the time
// a question may take.
constexpr long long kSearchBudget = 500'000;

struct Split {
  int x = 0;
  int y = 0;
};

// Both searches over interned line numbers. Coordinates are absolute; diagonals are x - y, stored at
// index diagonal + offset_.
class MiddleSearch {
 public:
  MiddleSearch(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& removed,
               std::vector<char>& added)
      : a_(a),
        b_(b),
        removed_(removed),
        added_(added),
        offset_(static_cast<int>(b.size()) + 1),
        // Left unset: a search reads only the diagonals it wrote, so only those pages are ever touched.
        forward_(new int[a.size() + b.size() + 3]),
        backward_(new int[a.size() + b.size() + 3]),
        work_left_(kSearchBudget) {}

  void compare(int xoff, int xlim, int yoff, int ylim) {
    while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) ++xoff, ++yoff;
    while (xoff < xlim && yoff < ylim && a_[xlim - 1] == b_[ylim - 1]) --xlim, --ylim;
    if (xoff == xlim || yoff == ylim) {
      mark(xoff, xlim, yoff, ylim);
      return;
    }
    Split split;
    const bool found = middle(xoff, xlim, yoff, ylim, split);
    // A split at a corner would not make the part smaller.
    if (!found || (split.x == xoff && split.y == yoff) || (split.x == xlim && split.y == ylim)) {
      mark(xoff, xlim, yoff, ylim);
      return;
    }
    compare(xoff, split.x, yoff, split.y);
    compare(split.x, xlim, split.y, ylim);
  }

 private:
  void mark(int xoff, int xlim, int yoff, int ylim) {
    for (int x = xoff; x < xlim; ++x) removed_[static_cast<size_t>(x)] = 1;
    for (int y = yoff; y < ylim; ++y) added_[static_cast<size_t>(y)] = 1;
  }

  // Diagonals run from -(b.size() + 1); the offset makes every index they give non-negative.
  size_t index_of(int diagonal) const {
    const int index = diagonal + offset_;
    return static_cast<size_t>(index);
  }
  int& fwd(int diagonal) { return forward_[index_of(diagonal)]; }
  int& bwd(int diagonal) { return backward_[index_of(diagonal)]; }

  // The lowest and highest diagonal of step `d` from `mid`, of the step's parity, inside [low, high].
  static void step_range(int mid, int d, int low, int high, int& first, int& last) {
    first = mid - d;
    if (first < low) first += (low - first + 1) / 2 * 2;
    last = mid + d;
    if (last > high) last -= (last - high + 1) / 2 * 2;
  }

  bool middle(int xoff, int xlim, int yoff, int ylim, Split& split) {
    const int low = xoff - ylim;
    const int high = xlim - yoff;
    const int forward_mid = xoff - yoff;
    const int backward_mid = xlim - ylim;
    const bool odd = ((forward_mid - backward_mid) & 1) != 0;
    const long long length = static_cast<long long>(xlim - xoff) + (ylim - yoff);
    fwd(forward_mid) = xoff;
    bwd(backward_mid) = xlim;
    int fprev_first = forward_mid, fprev_last = forward_mid;
    int bprev_first = backward_mid, bprev_last = backward_mid;
    for (int d = 0; d <= static_cast<int>(length); ++d) {
      if (work_left_ <= 0) return false;
      int first = 0, last = 0;
      // Forward: the furthest x reached on each diagonal with d differences.
      if (d > 0) {
        step_range(forward_mid, d, low, high, first, last);
        for (int k = first; k <= last; k += 2) {
          int x = INT_MIN;
          if (k + 1 >= fprev_first && k + 1 <= fprev_last && fwd(k + 1) != INT_MIN && fwd(k + 1) - k <= ylim)
            x = fwd(k + 1);  // one line of b added
          if (k - 1 >= fprev_first && k - 1 <= fprev_last && fwd(k - 1) != INT_MIN && fwd(k - 1) + 1 <= xlim)
            x = std::max(x, fwd(k - 1) + 1);  // one line of a removed
          if (x != INT_MIN) {
            int y = x - k;
            while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y, --work_left_;
          }
          fwd(k) = x;
          --work_left_;
        }
        fprev_first = first;
        fprev_last = last;
      } else {
        int x = xoff, y = yoff;
        while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y;
        fwd(forward_mid) = x;
      }
      if (odd) {
        for (int k = fprev_first; k <= fprev_last; k += 2) {
          if (fwd(k) == INT_MIN || k < bprev_first || k > bprev_last || bwd(k) == INT_MAX) continue;
          if (fwd(k) >= bwd(k)) {
            split = {fwd(k), fwd(k) - k};
            return true;
          }
        }
      }
      // Backward: the smallest x reached on each diagonal with d differences from the end.
      if (d > 0) {
        step_range(backward_mid, d, low, high, first, last);
        for (int k = first; k <= last; k += 2) {
          int x = INT_MAX;
          if (k - 1 >= bprev_first && k - 1 <= bprev_last && bwd(k - 1) != INT_MAX && bwd(k - 1) - k >= yoff)
            x = bwd(k - 1);  // one line of b added
          if (k + 1 >= bprev_first && k + 1 <= bprev_last && bwd(k + 1) != INT_MAX && bwd(k + 1) - 1 >= xoff)
            x = std::min(x, bwd(k + 1) - 1);  // one line of a removed
          if (x != INT_MAX) {
            int y = x - k;
            while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) --x, --y, --work_left_;
          }
          bwd(k) = x;
          --work_left_;
        }
        bprev_first = first;
        bprev_last = last;
      } else {
        int x = xlim, y = ylim;
        while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) --x, --y;
        bwd(backward_mid) = x;
      }
      if (!odd) {
        for (int k = bprev_first; k <= bprev_last; k += 2) {
          if (bwd(k) == INT_MAX || k < fprev_first || k > fprev_last || fwd(k) == INT_MIN) continue;
          if (bwd(k) <= fwd(k)) {
            split = {bwd(k), bwd(k) - k};
            return true;
          }
        }
      }
    }
    return false;
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<char>& removed_;
  std::vector<char>& added_;
  int offset_;
  std::unique_ptr<int[]> forward_;
  std::unique_ptr<int[]> backward_;
  long long work_left_;
};

// Short lines compared in fixed-size loads (overlapping where they must) instead of a library call each.
bool same_line(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  if (size > 16) return std::memcmp(a.data(), b.data(), size) == 0;
  const auto word = [](const char* at) {
    uint64_t value = 0;
    std::memcpy(&value, at, 8);
    return value;
  };
  const auto half = [](const char* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
  };
  if (size >= 8) return word(a.data()) == word(b.data()) && word(a.data() + size - 8) == word(b.data() + size - 8);
  if (size >= 4) return half(a.data()) == half(b.data()) && half(a.data() + size - 4) == half(b.data() + size - 4);
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Lines are short: a multiply-mix over 8-byte words costs a fraction of the library's byte hash.
uint64_t line_hash(std::string_view line) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  uint64_t hash = line.size() * kMultiplier;
  size_t i = 0;
  auto mix = [&hash](uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, line.data() + i, 8);
    mix(word);
  }
  // The rest in fixed-size loads (overlapping where they must): a load of a word just written byte by
  // byte would wait for those stores.
  const char* rest = line.data() + i;
  const size_t left = line.size() - i;
  if (left >= 4) {
    uint32_t low = 0, high = 0;
    std::memcpy(&low, rest, 4);
    std::memcpy(&high, rest + left - 4, 4);
    mix(low | static_cast<uint64_t>(high) << 32);
  } else if (left > 0) {
    const auto byte = [rest](size_t at) { return static_cast<uint64_t>(static_cast<unsigned char>(rest[at])); };
    mix(byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16);
  }
  hash *= kMultiplier;
  return hash ^ (hash >> 32);  // the table takes the low bits: they get the high ones' mixing too
}

// Numbers for distinct lines, in the order they first come: open addressing over a power-of-two table
// that doubles at half full, so a lookup is one hash and usually one comparison.
class LineNumbers {
 public:
  int number_of(std::string_view line) {
    if ((lines_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = line_hash(line);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot& entry = slots_[slot];
      if (entry.number < 0) {
        entry = {hash, static_cast<int>(lines_.size())};
        lines_.push_back(line);
        return entry.number;
      }
      if (entry.hash == hash && same_line(lines_[static_cast<size_t>(entry.number)], line)) return entry.number;
    }
  }
  size_t size() const { return lines_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;
    int number = -1;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.number < 0) continue;
      size_t slot = entry.hash & mask_;
      while (slots_[slot].number >= 0) slot = (slot + 1) & mask_;
      slots_[slot] = entry;
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<std::string_view> lines_;
};

// Texts of short lines spend most of a split on finding the line feeds one call or byte at a time:
// this looks at eight bytes at once and calls `line_end` with the position of each line feed, in order.
constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fULL;

// The high bit of each byte of `word` that is a line feed (exactly those; little-endian byte order).
inline uint64_t line_feed_bits(uint64_t word) {
  const uint64_t x = word ^ (kEveryByte * '\n');
  return ~(((x & kLowBits) + kLowBits) | x | kLowBits);
}

size_t count_line_feeds(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    count += static_cast<size_t>(((line_feed_bits(word) >> 7) * kEveryByte) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

template <typename LineEnd>
void for_each_line_feed(std::string_view text, LineEnd&& line_end) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      for (uint64_t bits = line_feed_bits(word); bits != 0; bits &= bits - 1) {
        line_end(i + static_cast<size_t>(std::countr_zero(bits)) / 8);
      }
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') line_end(i);
  }
}

std::string_view without_end(std::string_view line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

std::string range_text(size_t start, size_t count) {
  // A hunk that holds no line of one side names the line before it.
  std::string text = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) text += "," + std::to_string(count);
  return text;
}

}  // namespace

std::vector<std::string_view> split_lines_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(count_line_feeds(text) + 1);
  size_t start = 0;
  for_each_line_feed(text, [&](size_t end) {
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  });
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

LineChanges diff_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after) {
  LineChanges changes{std::vector<char>(before.size(), 0), std::vector<char>(after.size(), 0)};
  // Common ends are kept without a search.
  size_t head = 0;
  while (head < before.size() && head < after.size() && same_line(before[head], after[head])) ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         same_line(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
    ++tail;
  const size_t a_end = before.size() - tail;
  const size_t b_end = after.size() - tail;

  // Lines as numbers; counts per side tell the lines found on one side only, which cannot be kept.
  LineNumbers numbers;
  std::vector<int> in_before, in_after;
  std::vector<int> a_kept, b_kept;
  a_kept.reserve(a_end - head);
  b_kept.reserve(b_end - head);
  auto number_of = [&](std::string_view line) {
    const int number = numbers.number_of(line);
    if (static_cast<size_t>(number) == in_before.size()) {
      in_before.push_back(0);
      in_after.push_back(0);
    }
    return number;
  };
  for (size_t i = head; i < a_end; ++i) {
    a_kept.push_back(number_of(before[i]));
    ++in_before[static_cast<size_t>(a_kept.back())];
  }
  for (size_t j = head; j < b_end; ++j) {
    b_kept.push_back(number_of(after[j]));
    ++in_after[static_cast<size_t>(b_kept.back())];
  }
  // Taken out in place: each side keeps the lines the other has too, with where they stand.
  std::vector<uint32_t> a_index, b_index;
  a_index.reserve(a_kept.size());
  b_index.reserve(b_kept.size());
  size_t a_count = 0;
  for (size_t i = 0; i < a_kept.size(); ++i) {
    if (in_after[static_cast<size_t>(a_kept[i])] == 0) {
      changes.removed[head + i] = 1;
    } else {
      a_kept[a_count++] = a_kept[i];
      a_index.push_back(static_cast<uint32_t>(head + i));
    }
  }
  a_kept.resize(a_count);
  size_t b_count = 0;
  for (size_t j = 0; j < b_kept.size(); ++j) {
    if (in_before[static_cast<size_t>(b_kept[j])] == 0) {
      changes.added[head + j] = 1;
    } else {
      b_kept[b_count++] = b_kept[j];
      b_index.push_back(static_cast<uint32_t>(head + j));
    }
  }
  b_kept.resize(b_count);
  std::vector<char> removed(a_kept.size(), 0), added(b_kept.size(), 0);
  MiddleSearch search(a_kept, b_kept, removed, added);
  search.compare(0, static_cast<int>(a_kept.size()), 0, static_cast<int>(b_kept.size()));
  for (size_t i = 0; i < removed.size(); ++i)
    if (removed[i]) changes.removed[a_index[i]] = 1;
  for (size_t j = 0; j < added.size(); ++j)
    if (added[j]) changes.added[b_index[j]] = 1;
  return changes;
}

UnifiedDiff unified_diff(std::string_view path, std::string_view before, std::string_view after,
                         const DiffLimits& limits) {
  UnifiedDiff diff;
  if (before == after) return diff;
  const std::vector<std::string_view> a = split_lines_keeping_ends(before);
  const std::vector<std::string_view> b = split_lines_keeping_ends(after);
  const LineChanges changes = diff_lines(a, b);

  // The script as change blocks: `a_length` lines of `before` from `a_start` replaced by `b_length` of
  // `after` from `b_start`; between two blocks the lines are kept.
  struct Block {
    size_t a_start, a_length, b_start, b_length;
  };
  std::vector<Block> blocks;
  for (size_t i = 0, j = 0; i < a.size() || j < b.size();) {
    if ((i < a.size() && changes.removed[i]) || (j < b.size() && changes.added[j])) {
      Block block{i, 0, j, 0};
      while (i < a.size() && changes.removed[i]) ++i;
      while (j < b.size() && changes.added[j]) ++j;
      block.a_length = i - block.a_start;
      block.b_length = j - block.b_start;
      blocks.push_back(block);
    } else {
      ++i;
      ++j;
    }
  }

  bool full = false;
  auto emit = [&](std::string_view line) {
    ++diff.total_lines;
    if (full || diff.total_lines > limits.max_lines || diff.text.size() + line.size() + 1 > limits.max_bytes) {
      full = true;
      ++diff.omitted_lines;
      return;
    }
    diff.text.append(line);
    diff.text.push_back('\n');
  };
  std::string line;
  auto emit_line = [&](char kind, std::string_view source) {
    if (full) {
      ++diff.total_lines;
      ++diff.omitted_lines;
    } else {
      line.assign(1, kind);
      line.append(without_end(source));
      emit(line);
    }
    if (source.empty() || source.back() != '\n') emit("\\ No newline at end of file");
  };
  emit("--- a/" + std::string(path));
  emit("+++ b/" + std::string(path));

  const size_t context = limits.context;
  for (size_t first = 0; first < blocks.size();) {
    // A hunk takes the blocks whose kept lines between them are at most twice the context.
    size_t last = first;
    while (last + 1 < blocks.size() &&
           blocks[last + 1].a_start - (blocks[last].a_start + blocks[last].a_length) <= 2 * context)
      ++last;
    const size_t lead = std::min(context, blocks[first].a_start);
    const size_t a_start = blocks[first].a_start - lead;
    const size_t b_start = blocks[first].b_start - lead;
    const size_t a_end_of_changes = blocks[last].a_start + blocks[last].a_length;
    const size_t trail = std::min(context, a.size() - a_end_of_changes);
    const size_t a_end = a_end_of_changes + trail;
    const size_t b_end = blocks[last].b_start + blocks[last].b_length + trail;
    if (full) {
      // Only counted from here on: the header, every line of `before` in the hunk as context or
      // removed, the added lines, and a mark after a last line without a line feed.
      size_t lines = 1 + (a_end - a_start);
      for (size_t k = first; k <= last; ++k) lines += blocks[k].b_length;
      if (a_end == a.size() && !a.empty() && a.back().back() != '\n') ++lines;
      const bool adds_last = blocks[last].b_length > 0 && blocks[last].b_start + blocks[last].b_length == b.size();
      if (adds_last && b.back().back() != '\n') ++lines;
      diff.total_lines += lines;
      diff.omitted_lines += lines;
      first = last + 1;
      continue;
    }
    emit("@@ -" + range_text(a_start, a_end - a_start) + " +" + range_text(b_start, b_end - b_start) + " @@");
    size_t i = a_start;
    for (size_t k = first; k <= last; ++k) {
      for (; i < blocks[k].a_start; ++i) emit_line(' ', a[i]);
      for (size_t n = 0; n < blocks[k].a_length; ++n) emit_line('-', a[blocks[k].a_start + n]);
      for (size_t n = 0; n < blocks[k].b_length; ++n) emit_line('+', b[blocks[k].b_start + n]);
      i = blocks[k].a_start + blocks[k].a_length;
    }
    for (; i < a_end; ++i) emit_line(' ', a[i]);
    first = last + 1;
  }
  if (diff.omitted_lines > 0) {
    diff.text += "…（还有 " + std::to_string(diff.omitted_lines) + " 行差异未显示）\n";
  }
  return diff;
}

}  // namespace kivo::tools
