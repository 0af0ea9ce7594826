// search_text: a case-folded substring search over a folder tree. Most files hold no hit, so each file
// is folded and searched as a whole first, and only files with a hit are split into lines.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "tools/case_fold.hpp"
#include "tools/file_tools.hpp"
#include "tools/file_tools_internal.hpp"
#include "tools/text_lines.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

// Shell wildcards over code points: *, ?, [...] and [!...] with ranges; an unclosed [ is literal.
class Glob {
 public:
  explicit Glob(std::string_view pattern)
      : any_(pattern == "*"), pattern_(core::text::decode(core::text::casefold(pattern))) {}

  bool matches(std::string_view name) const {
    if (any_) return true;
    const std::u32string folded = core::text::decode(core::text::casefold(name));
    return match(0, folded, 0);
  }

 private:
  // Iterative matching with one backtrack point for the last star.
  bool match(size_t p, const std::u32string& s, size_t i) const {
    size_t star = std::u32string::npos;
    size_t resume = 0;
    while (i < s.size()) {
      if (p < pattern_.size() && pattern_[p] == U'*') {
        star = ++p;
        resume = i;
        continue;
      }
      size_t next = 0;
      if (p < pattern_.size() && single(p, s[i], next)) {
        p = next;
        ++i;
        continue;
      }
      if (star == std::u32string::npos) return false;
      p = star;
      i = ++resume;
    }
    while (p < pattern_.size() && pattern_[p] == U'*') ++p;
    return p == pattern_.size();
  }

  // Whether the pattern element at `p` takes the character `c`; `next` is the element after it.
  bool single(size_t p, char32_t c, size_t& next) const {
    const char32_t head = pattern_[p];
    if (head == U'?') {
      next = p + 1;
      return true;
    }
    if (head == U'[') {
      size_t j = p + 1;
      bool negate = false;
      if (j < pattern_.size() && pattern_[j] == U'!') {
        negate = true;
        ++j;
      }
      const size_t first = j;
      bool found = false;
      while (j < pattern_.size() && (pattern_[j] != U']' || j == first)) {
        if (j + 2 < pattern_.size() && pattern_[j + 1] == U'-' && pattern_[j + 2] != U']') {
          if (pattern_[j] <= c && c <= pattern_[j + 2]) found = true;
          j += 3;
        } else {
          if (pattern_[j] == c) found = true;
          ++j;
        }
      }
      if (j < pattern_.size()) {  // closed set
        next = j + 1;
        return found != negate;
      }
      // No closing bracket: the [ is an ordinary character.
    }
    next = p + 1;
    return head == c;
  }

  bool any_;
  std::u32string pattern_;
};

// Whether `text` holds `needle` (ASCII, letters in lower case) with its ASCII letters in either case; `ascii`
// tells whether the bytes looked at before the answer were all ASCII (all of them when there is no hit).
// Blocks of 16 positions are tested at once for the needle's first and last byte; only positions where
// both agree are compared in full.
#if defined(__GNUC__) && defined(__x86_64__)
// The blocks of contains_ascii_ignoring_case 32 positions at a time, on processors with AVX2: from `start`
// while a whole block lies before `limit`. Returns where it stopped; `hit` tells whether at a hit, `high`
// whether the bytes passed over held a non-ASCII one.
template <typename MatchesAt>
__attribute__((target("avx2"))) size_t scan_blocks_avx2(std::string_view text, std::string_view needle, size_t start,
                                                        size_t limit, const MatchesAt& matches_at, bool& hit,
                                                        bool& high) {
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  const __m256i first_case = _mm256_set1_epi8(letter(needle.front()) ? 0x20 : 0);
  const __m256i last_case = _mm256_set1_epi8(letter(needle.back()) ? 0x20 : 0);
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  __m256i bytes = _mm256_setzero_si256();
  hit = false;
  for (; start + 32 <= limit; start += 32) {
    const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + start));
    const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + start + needle.size() - 1));
    bytes = _mm256_or_si256(bytes, heads);
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(heads, first_case), first),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(tails, last_case), last));
    for (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      if (matches_at(start + static_cast<size_t>(std::countr_zero(mask)))) {
        hit = true;
        break;
      }
    }
    if (hit) break;
  }
  high = _mm256_movemask_epi8(bytes) != 0;
  return start;
}

// Asked on the first search, not at the program's start (where GCC's own processor check would run, whose
// CPUID instructions are slow under a hypervisor): the processor has AVX2 and the system saves its registers.
bool has_avx2() {
  static const bool avx2 = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;  // the SSE and AVX register states
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
  }();
  return avx2;
}
#endif

bool contains_ascii_ignoring_case(std::string_view text, std::string_view needle, bool& ascii) {
  ascii = true;
  const size_t length = needle.size();
  if (length > text.size()) {
    ascii = is_ascii(text);
    return false;
  }
  const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  const auto matches_at = [&](size_t start) {
    for (size_t k = 0; k < length; ++k)
      if (folded(text[start + k]) != needle[k]) return false;
    return true;
  };
  const size_t last_start = text.size() - length;
  size_t start = 0;
  size_t checked = 0;  // the bytes before it are in `ascii`
#if defined(__SSE2__)
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  // A letter's two cases differ in bit 0x20 alone, so OR-ing it in folds them; other bytes compare as they are.
  const __m128i first_case = _mm_set1_epi8(letter(needle.front()) ? 0x20 : 0);
  const __m128i last_case = _mm_set1_epi8(letter(needle.back()) ? 0x20 : 0);
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  __m128i high = _mm_setzero_si128();
#if defined(__GNUC__) && defined(__x86_64__)
  if (has_avx2()) {
    bool hit = false;
    bool wide_high = false;
    start = scan_blocks_avx2(text, needle, start, last_start + 1, matches_at, hit, wide_high);
    if (wide_high) high = _mm_set1_epi8(static_cast<char>(0x80));
    if (hit) {
      ascii = !wide_high;
      return true;
    }
  }
#endif
  for (; start + 16 <= last_start + 1; start += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start + length - 1));
    high = _mm_or_si128(high, heads);
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_case), first),
                                       _mm_cmpeq_epi8(_mm_or_si128(tails, last_case), last));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
      if (matches_at(start + static_cast<size_t>(std::countr_zero(mask)))) {
        ascii = _mm_movemask_epi8(high) == 0;
        return true;
      }
    }
  }
  ascii = _mm_movemask_epi8(high) == 0;
  checked = start;
#endif
  for (; start <= last_start; ++start) {
    if (folded(text[start]) == needle.front() && matches_at(start)) {
      ascii = ascii && is_ascii(text.substr(0, start + length));
      return true;
    }
  }
  ascii = ascii && is_ascii(text.substr(checked));
  return false;
}

class Searcher {
 public:
  Searcher(std::string_view query, std::string_view glob)
      : query_(core::text::casefold(query)),
        ascii_query_(is_ascii(query_)),
        finder_(query_.begin(), query_.end()),
        glob_(glob) {
    for (const FoldingCharacter& character : kFoldingCharacters) {
      if (character.letters.find_first_of(query_) == std::string_view::npos) continue;
      relevant_.push_back(character.bytes);
      const unsigned char lead = static_cast<unsigned char>(character.bytes.front());
      if (!relevant_lead_[lead]) relevant_leads_.push_back(character.bytes.front());
      relevant_lead_[lead] = true;
    }
  }

  // Returns false once the match cap is reached.
  bool walk(const fs::path& folder, const std::string& display, bool inside) {
    struct Item {
      std::string name;    // as shown
      std::string stored;  // as the folder holds it
      bool folder;
    };
    std::vector<Item> items;
    std::vector<platform::FolderEntry> listed;
    // The system's own listing, which tells each entry's type; a folder that fails while being read gives
    // what was read before (an unreadable one nothing), never a failure.
    platform::Env::system().list_folder(folder, listed);
    for (platform::FolderEntry& entry : listed) {
      const bool is_folder = entry.type == platform::FileType::Folder;
      bool is_file = entry.type == platform::FileType::Regular;
      if (entry.type == platform::FileType::Link) {
        // Links to folders are not followed, which also keeps link cycles out; links to files are read.
        std::error_code type_error;
        is_file = fs::is_regular_file(folder / platform::files::path_from_utf8(entry.name), type_error);
      }
      std::string name = display_text(entry.name);
      if (is_skipped_folder_name(name)) continue;
      if (!is_folder && !is_file) continue;
      items.push_back({std::move(name), std::move(entry.name), is_folder});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    for (const Item& item : items) {
      const std::string child = child_display(display, item.name, inside);
      if (item.folder) {
        if (!walk(folder / platform::files::path_from_utf8(item.stored), child, inside)) return false;
      } else if (glob_.matches(item.name)) {
        if (!search_file(folder / platform::files::path_from_utf8(item.stored), child)) return false;
      }
    }
    return true;
  }

  // Returns false once the match cap is reached.
  bool search_file(const fs::path& path, const std::string& display) {
    size_t size = 0;
    if (!read_limited(path, size)) return true;
    const std::string_view text(buffer_.get(), size);
    if (ascii_query_ && !query_.empty()) {
      // Most files hold no hit: an ASCII query is looked for in the text as it is, ASCII letters of either
      // case alike, which is what folding would find unless a character folds into ASCII letters.
      // A file without a hit is passed over whether or not it is well-formed UTF-8.
      bool plain = true;
      if (!contains_ascii_ignoring_case(text, query_, plain) && (plain || !has_folding_into_ascii(text))) return true;
    }
    bool ascii = true;
    const bool lowered = lower(text, ascii);
    if (!ascii && utf8_decode_error(text)) return true;
    // Full case folding maps each code point on its own and leaves line boundaries alone, so the folded
    // text has the same lines as the original.
    if (!lowered) folder_.fold(text, folded_);
    const std::string_view folded_text = folded_;
    if (!query_.empty() && std::search(folded_text.begin(), folded_text.end(), finder_) == folded_text.end())
      return true;

    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
      lines.push_back(line);
      return true;
    });
    size_t number = 0;
    bool more = true;
    for_each_line(folded_text, [&](std::string_view folded_line) {
      ++number;
      if (folded_line.find(query_) == std::string_view::npos) return true;
      core::Json match = core::Json::object();
      match["path"] = display;
      match["line"] = number;
      match["text"] =
          core::text::cut(number <= lines.size() ? lines[number - 1] : std::string_view(), SEARCH_MATCH_CHARS);
      matches.push_back(std::move(match));
      more = matches.size() < SEARCH_MAX_MATCHES;
      return more;
    });
    return more;
  }

  core::Json matches = core::Json::array();

 private:
  // Lower-cases the ASCII letters of `text` into folded_, eight bytes at a time, and tells in `ascii` whether
  // the text is all ASCII. For an ASCII query the other bytes are kept as they are: their folding gives no
  // ASCII, so the ASCII runs a match lies in are the same as in the fully folded text, unless a character
  // folds into ASCII letters (ß, İ, ŉ, ſ, ǰ, ẖ…ẚ, ẞ, the Kelvin sign, the ﬀ…ﬆ ligatures). False when folded_
  // is not usable: such a character is there, or the query is not ASCII and the text is not either.
  bool lower(std::string_view text, bool& ascii) {
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    folded_.resize(text.size());
    const size_t size = text.size();
    size_t i = 0;
    ascii = true;
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const uint64_t high = word & HIGH;
      // On the low seven bits of each byte no sum carries into the next byte. The high bit of each sum
      // marks 'A' <= byte and byte > 'Z'; bytes of an ASCII upper-case letter get 0x20 added.
      const uint64_t low = word & ~HIGH;
      const uint64_t at_least_a = low + (0x80 - 'A') * ONES;
      const uint64_t above_z = low + (0x80 - 'Z' - 1) * ONES;
      const uint64_t upper = at_least_a & ~above_z & ~high & HIGH;
      std::memcpy(folded_.data() + i, &(word |= upper >> 2), 8);
      if (high == 0) continue;
      ascii = false;
      if (!ascii_query_) return false;
      for (size_t k = 0; k < 8; ++k)
        if (kFoldLead[static_cast<unsigned char>(text[i + k])] && folds_into_ascii(text, i + k)) return false;
    }
    for (; i < size; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c & 0x80) {
        ascii = false;
        if (!ascii_query_ || (kFoldLead[c] && folds_into_ascii(text, i))) return false;
      }
      folded_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return true;
  }

  // Whether the text holds a character whose folding gives ASCII letters that the query has: only those
  // can make a hit that the search over the text as it is does not see.
  bool has_folding_into_ascii(std::string_view text) const {
    if (relevant_.empty()) return false;
    const auto relevant_at = [&](size_t i) {
      for (std::string_view bytes : relevant_)
        if (text.compare(i, bytes.size(), bytes) == 0) return true;
      return false;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time against each first byte: most non-ASCII text holds none of them.
    for (; i + 16 <= text.size(); i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      __m128i leads = _mm_setzero_si128();
      for (char lead : relevant_leads_) leads = _mm_or_si128(leads, _mm_cmpeq_epi8(block, _mm_set1_epi8(lead)));
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(leads)); mask != 0; mask &= mask - 1)
        if (relevant_at(i + static_cast<size_t>(std::countr_zero(mask)))) return true;
    }
#endif
    for (; i < text.size(); ++i)
      if (relevant_lead_[static_cast<unsigned char>(text[i])] && relevant_at(i)) return true;
    return false;
  }

  // The characters folds_into_ascii looks for (UTF-8) with the ASCII letters of their folding.
  struct FoldingCharacter {
    std::string_view bytes;
    std::string_view letters;
  };
  static constexpr FoldingCharacter kFoldingCharacters[] = {
      {"\xC3\x9F", "ss"},      {"\xC4\xB0", "i"},      {"\xC5\x89", "n"},      {"\xC5\xBF", "s"},
      {"\xC7\xB0", "j"},       {"\xE1\xBA\x96", "h"},  {"\xE1\xBA\x97", "t"},  {"\xE1\xBA\x98", "w"},
      {"\xE1\xBA\x99", "y"},   {"\xE1\xBA\x9A", "a"},  {"\xE1\xBA\x9E", "ss"}, {"\xE2\x84\xAA", "k"},
      {"\xEF\xAC\x80", "ff"},  {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"},
      {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x85", "st"}, {"\xEF\xAC\x86", "st"},
  };

  // The first bytes of the characters folds_into_ascii looks for.
  static constexpr std::array<bool, 256> kFoldLead = [] {
    std::array<bool, 256> leads{};
    for (unsigned char lead : {0xC3, 0xC4, 0xC5, 0xC7, 0xE1, 0xE2, 0xEF}) leads[lead] = true;
    return leads;
  }();

  // Whether the character starting at `i` is one of those whose case folding holds ASCII letters.
  static bool folds_into_ascii(std::string_view text, size_t i) {
    const auto at = [&](size_t k) -> unsigned {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    switch (at(0)) {
      case 0xC3:
        return at(1) == 0x9F;  // U+00DF
      case 0xC4:
        return at(1) == 0xB0;  // U+0130
      case 0xC5:
        return at(1) == 0x89 || at(1) == 0xBF;  // U+0149, U+017F
      case 0xC7:
        return at(1) == 0xB0;  // U+01F0
      case 0xE1:
        return at(1) == 0xBA && ((at(2) >= 0x96 && at(2) <= 0x9A) || at(2) == 0x9E);  // U+1E96..1E9A, U+1E9E
      case 0xE2:
        return at(1) == 0x84 && at(2) == 0xAA;  // U+212A
      case 0xEF:
        return at(1) == 0xAC && at(2) >= 0x80 && at(2) <= 0x86;  // U+FB00..FB06
      default:
        return false;
    }
  }

  // Reads the file into buffer_; false when it cannot be read, is not a regular file (a FIFO in its
  // place is skipped, never waited on) or is larger than the limit.
  bool read_limited(const fs::path& path, size_t& size) {
    platform::Env& env = platform::Env::system();
    platform::files::FileDescriptor file;
    if (env.open_for_reading(path, file) != 0) return false;
    // A regular file reads the same whether or not it was opened without waiting, so it is read as opened
    // (one system call fewer per file); one larger than the limit is passed over unread.
    platform::FileStatus info;
    if (env.status(file, info) != 0 || info.type != platform::FileType::Regular) return false;
    if (info.size > SEARCH_MAX_FILE_BYTES) return false;
    // One byte more than the limit tells a file at the limit from a larger one.
    constexpr size_t CAPACITY = SEARCH_MAX_FILE_BYTES + 1;
    if (!buffer_) buffer_ = std::make_unique<char[]>(CAPACITY);
    size = 0;
    // Most files that are not text show it in their first bytes; those are not read further.
    constexpr size_t PROBE = 4096;
    if (!fill(file, PROBE, size)) return false;
    if (size == 0) return true;
    if (!is_ascii(std::string_view(buffer_.get(), size))) {
      const std::optional<size_t> bad = utf8_error_position(std::string_view(buffer_.get(), size));
      // A sequence cut by the end of the probe may go on in the next bytes.
      if (bad && *bad + 4 <= size) return false;
    }
    if (!fill(file, CAPACITY, size)) return false;
    return size <= SEARCH_MAX_FILE_BYTES;
  }

  // Reads into buffer_ from `size` until it holds `limit` bytes or the file ends; false on a read error.
  bool fill(const platform::files::FileDescriptor& file, size_t limit, size_t& size) {
    while (size < limit) {
      size_t count = 0;
      if (platform::Env::system().read(file, buffer_.get() + size, limit - size, count) != 0) return false;
      if (count == 0) break;
      size += count;
    }
    return true;
  }

  std::string query_;
  bool ascii_query_;
  // Of kFoldingCharacters, those whose letters the query has, and their first bytes.
  std::vector<std::string_view> relevant_;
  std::array<bool, 256> relevant_lead_{};
  std::vector<char> relevant_leads_;
  // Skips ahead by the query's last bytes: most files hold no hit and are passed over in long strides.
  std::boyer_moore_horspool_searcher<std::string::const_iterator> finder_;
  Glob glob_;
  std::unique_ptr<char[]> buffer_;
  std::string folded_;
  CaseFolder folder_;
};

bool has_skipped_component(const fs::path& path) {
  for (const fs::path& part : path) {
    if (is_skipped_folder_name(platform::files::utf8_path(part))) return true;
  }
  return false;
}

}  // namespace

core::Json search_text(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string query = text_argument(arguments, "query");
  const std::string path_text = text_argument(arguments, "path", ".");
  const std::string glob = text_argument(arguments, "glob", "*");
  const fs::path target = runtime.resolve(path_text);
  const std::string display = runtime.display_path(target);
  runtime.approve("read", "搜索文本 " + display + "：" + query);

  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (!fs::exists(status)) throw core::ToolError("路径不存在：" + path_text);

  Searcher searcher(query, glob);
  bool complete = true;
  // The folders above the workspace count too: a workspace inside ".venv" finds nothing.
  if (!has_skipped_component(target)) {
    if (fs::is_directory(status)) {
      complete = searcher.walk(target, display, runtime.is_inside_workspace(target));
    } else if (fs::is_regular_file(status) && Glob(glob).matches(display_name(target.filename()))) {
      complete = searcher.search_file(target, display);
    }
  }
  core::Json result = core::Json::object();
  result["matches"] = std::move(searcher.matches);
  result["truncated"] = !complete;
  return result;
}

}  // namespace kivo::tools
