/*
 * Extracts a conversation's summary from its file bytes without building the whole JSON tree,
 * since the history can be large. A Scanner walks the text once, validating everything and noting
 * where the four wanted members lie; just those pieces are then parsed and given to
 * summarize_session. Whenever the scanner meets something it does not accept,
 * summarize_session_bytes falls back to parsing the full text. Both routes end in
 * summarize_session, so they apply the same rules for ids, titles and missing stamps.
 */
#include "storage/session_scan.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/local_store.hpp"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
// Without SSE2, skip_plain uses its byte loop alone, with the same stopping characters.
#define KIVO_SCAN_SSE2 1
#endif

namespace kivo::storage {

using core::Json;

namespace {

// Above this many digits a number may overflow a double, which the full parser refuses.
constexpr int MAX_NUMBER_DIGITS = 300;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A validating cursor over the text. Every method returns false on anything it does not accept.
class Scanner {
 public:
  // Keeps pointers into `text`, so the bytes must outlive the scanner and the positions taken from
  // it.
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* pos() const { return p_; }
  bool at_end() const { return p_ == end_; }
  // Returns NUL at the end, which a real NUL byte would also give; use at_end to tell them apart.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool consume(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  // At an opening quote; moves past the closing one. `escaped` tells whether the raw text differs from
  // the decoded one.
  bool string(bool& escaped) {
    escaped = false;
    if (!consume('"')) return false;
    for (;;) {
      // Stops at a byte that needs a decision. Each branch below then moves forward or returns, so
      // the loop cannot stall.
      skip_plain();
      if (p_ >= end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  // Any JSON value, validated to its end, without recursion.
  bool value() {
    // The stack of closing brackets still owed replaces recursion, so deep nesting costs heap
    // memory, not call stack. For {"a":[1]} it grows to "}]" and, after the 1, is emptied from the
    // back.
    std::vector<char> closers;
    for (;;) {
      skip_ws();
      if (p_ >= end_) return false;
      bool escaped = false;
      switch (*p_) {
        case '{':
          ++p_;
          skip_ws();
          // An empty container is already a complete value, so this leaves the switch for the
          // closing loop. A non-empty one continues the outer loop to read its first item.
          if (consume('}')) break;
          closers.push_back('}');
          if (!member_key()) return false;
          continue;
        case '[':
          ++p_;
          skip_ws();
          if (consume(']')) break;
          closers.push_back(']');
          continue;
        case '"':
          if (!string(escaped)) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
          break;
      }
      // After a complete value: close containers or move to the next item.
      for (;;) {
        // Tested before blanks are skipped, so the cursor stops right behind the value and the
        // caller's span has no trailing blanks.
        if (closers.empty()) return true;
        skip_ws();
        if (consume(',')) {
          // An object needs a key after the comma, while an array goes straight to its next value.
          // "[1,]" fails there, because "]" cannot start a value.
          if (closers.back() == '}' && !member_key()) return false;
          break;
        }
        if (!consume(closers.back())) return false;
        closers.pop_back();
      }
    }
  }

 private:
  // Moves over characters that need no attention: everything but '"', '\\', controls and non-ASCII.
  void skip_plain() {
#ifdef KIVO_SCAN_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // The signed comparison also flags bytes from 0x80 up, which are negative.
    auto hits = [&](const char* at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                          _mm_cmplt_epi8(v, space));
    };
    // Long runs (data URLs) are checked 64 bytes at a time.
    while (end_ - p_ >= 64) {
      // This tells only whether one of the 64 bytes needs attention; the 16-byte loop below then
      // finds which.
      __m128i any = _mm_or_si128(_mm_or_si128(hits(p_), hits(p_ + 16)), _mm_or_si128(hits(p_ + 32), hits(p_ + 48)));
      if (_mm_movemask_epi8(any) != 0) break;
      p_ += 64;
    }
    while (end_ - p_ >= 16) {
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits(p_)));
      if (mask != 0) {
        // Bit i of the mask stands for byte i, so the lowest set bit is the distance to the first
        // hit: for abc" it is 3.
        p_ += std::countr_zero(mask);
        return;
      }
      p_ += 16;
    }
#endif
    // Handles the last bytes, fewer than 16, or the whole run without SSE2. Its test must match
    // `hits`, or the result would depend on where a character falls.
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return;
      ++p_;
    }
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hex_value(p_[i]);
      if (v < 0) return false;
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 +
      // 9 = 233.
      out = out * 16 + static_cast<unsigned>(v);
    }
    p_ += 4;
    return true;
  }

  bool escape() {
    ++p_;  // the backslash
    if (p_ >= end_) return false;
    char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          unsigned low = 0;
          if (!consume('\\') || !consume('u') || !hex4(low)) return false;
          return low >= 0xDC00 && low <= 0xDFFF;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // One well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates, at most U+10FFFF).
  bool utf8_sequence() {
    auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](std::ptrdiff_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned char c = byte(0);
    std::ptrdiff_t left = end_ - p_;
    if (c >= 0xC2 && c <= 0xDF) {
      // The length test comes first because `cont` reads ahead without a bounds check; the longer
      // forms below depend on the same order.
      if (left < 2 || !cont(1)) return false;
      p_ += 2;
      return true;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !cont(1) || !cont(2)) return false;
      // The second byte carries the range limits. E0 9F BF would spell U+07FF, which fits in two
      // bytes, and ED followed by A0 or more would be a surrogate.
      if (c == 0xE0 && byte(1) < 0xA0) return false;
      if (c == 0xED && byte(1) > 0x9F) return false;
      p_ += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return false;
      // The same limits for four bytes: F0 below 90 is overlong, and F4 above 8F exceeds U+10FFFF.
      if (c == 0xF0 && byte(1) < 0x90) return false;
      if (c == 0xF4 && byte(1) > 0x8F) return false;
      p_ += 4;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  int digits() {
    int n = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      ++p_;
      ++n;
    }
    return n;
  }

  // Plain numbers only; an exponent or a very long integer part is left to the full parser.
  bool number() {
    consume('-');
    if (p_ >= end_) return false;
    int integer_digits = 0;
    // A leading zero stands alone. In "012" the number ends after the 0, and the caller then fails
    // on the 1, which is neither a comma nor a closing bracket.
    if (*p_ == '0') {
      ++p_;
      integer_digits = 1;
    } else {
      integer_digits = digits();
      if (integer_digits == 0) return false;
    }
    if (integer_digits > MAX_NUMBER_DIGITS) return false;
    // A point needs at least one digit after it, so "1." is refused.
    if (consume('.') && digits() == 0) return false;
    return !(p_ < end_ && (*p_ == 'e' || *p_ == 'E'));
  }

  // After '{' or ',' inside an object: a key string and its colon.
  bool member_key() {
    skip_ws();
    bool escaped = false;
    if (!string(escaped)) return false;
    skip_ws();
    return consume(':');
  }

  const char* p_;
  const char* end_;
};

// `text` is a view into the scanned bytes, quotes included for strings; `present` separates a
// missing member from one that was found.
struct Span {
  std::string_view text;
  bool present = false;
};

}  // namespace

bool is_session_record(const Json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("id");
  return it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

Json summarize_session(const Json& record) {
  // Discarded is the marker for "no summary"; unlike null, it cannot come from valid JSON text.
  if (!is_session_record(record)) return Json(Json::value_t::discarded);
  Json summary = Json::object();
  summary["id"] = record["id"];
  auto title = record.find("title");
  // A missing title and the legacy one both become the default. A title of another type is copied
  // unchanged, so readers must not assume a string.
  if (title == record.end() || (title->is_string() && title->get_ref<const std::string&>() == LEGACY_SESSION_TITLE)) {
    summary["title"] = std::string(DEFAULT_SESSION_TITLE);
  } else {
    summary["title"] = *title;
  }
  for (const char* key : {"created_at", "updated_at"}) {
    auto it = record.find(key);
    // Missing stamps become null, so a summary has both keys in every case.
    summary[key] = it == record.end() ? Json(nullptr) : *it;
  }
  return summary;
}

ScanResult scan_session_summary(std::string_view bytes) {
  ScanResult result;
  Scanner scan(bytes);
  scan.skip_ws();
  if (scan.at_end()) return result;
  if (scan.peek() != '{') {
    // A byte-order mark may still precede an object; every other start is not an object at all.
    if (static_cast<unsigned char>(scan.peek()) == 0xEF) return result;
    result.outcome = ScanOutcome::NotSession;
    return result;
  }
  scan.consume('{');

  // The members a summary takes; a repeated key keeps its last value, as the full parser does.
  static constexpr std::string_view kWanted[] = {"id", "title", "created_at", "updated_at"};
  // Parallel to kWanted: spans[i] belongs to kWanted[i].
  Span spans[4];

  scan.skip_ws();
  if (!scan.consume('}')) {
    for (;;) {
      scan.skip_ws();
      const char* key_start = scan.pos();
      bool escaped = false;
      if (!scan.string(escaped)) return result;
      // Strips the quotes: for "id" the cursor has moved 4 characters, and 4 - 2 leaves the 2 of
      // the name.
      std::string_view raw_key(key_start + 1, static_cast<size_t>(scan.pos() - key_start - 2));
      std::string decoded;
      if (escaped) {
        auto key = core::try_parse_json(std::string_view(key_start, static_cast<size_t>(scan.pos() - key_start)));
        if (!key || !key->is_string()) return result;
        decoded = key->get<std::string>();
        raw_key = decoded;
      }
      scan.skip_ws();
      if (!scan.consume(':')) return result;
      scan.skip_ws();
      const char* value_start = scan.pos();
      // Unwanted values are validated too, so damage deep in the history prevents a summary from
      // the fast route.
      if (!scan.value()) return result;
      for (size_t i = 0; i < 4; ++i) {
        if (raw_key == kWanted[i]) {
          spans[i].text = std::string_view(value_start, static_cast<size_t>(scan.pos() - value_start));
          spans[i].present = true;
        }
      }
      scan.skip_ws();
      if (scan.consume(',')) continue;
      if (scan.consume('}')) break;
      return result;
    }
  }
  scan.skip_ws();
  // Text after the closing brace is not accepted here and leaves the outcome undecided.
  if (!scan.at_end()) return result;

  Json record = Json::object();
  for (size_t i = 0; i < 4; ++i) {
    if (!spans[i].present) continue;
    auto value = core::try_parse_json(spans[i].text);
    if (!value) return result;
    record[std::string(kWanted[i])] = std::move(*value);
  }
  result.summary = summarize_session(record);
  result.outcome = result.summary.is_discarded() ? ScanOutcome::NotSession : ScanOutcome::Summary;
  return result;
}

Json summarize_session_bytes(std::string_view bytes) {
  ScanResult scanned = scan_session_summary(bytes);
  switch (scanned.outcome) {
    case ScanOutcome::Summary:
      return std::move(scanned.summary);
    case ScanOutcome::NotSession:
      return Json(Json::value_t::discarded);
    case ScanOutcome::Unsure:
      // The scanner accepts less than JSON allows, numbers with exponents for example, so Unsure
      // says nothing about the file itself. The full parse below settles it, and text that fails
      // there too is discarded.
      break;
  }
  auto parsed = core::try_parse_json(bytes);
  if (!parsed) return Json(Json::value_t::discarded);
  return summarize_session(*parsed);
}

}  // namespace kivo::storage
