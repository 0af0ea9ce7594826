/*
 * Converts between bytes and base64 text. The encoders share encode_with and differ only in
 * alphabet and padding. The decoders first turn characters into 6-bit values, each by its own
 * rules, and then pass the run to decode_sextets, which knows neither alphabet nor padding. The
 * lookup tables are built on first use and only read afterwards, so threads can share them.
 */
#include "core/base64.hpp"

#include <array>

namespace kivo::core::base64 {

namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URLSAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, const char* alphabet, bool padding) {
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8. Without
  // padding this is an upper bound.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char, because a negative char would spill sign bits into the other bytes of
  // the group.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Three bytes make 24 bits, read as four 6-bit indexes from the top: "Man" gives 19, 22, 5, 46,
  // which is "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // Eight bits need two characters, the second filled up with four zero bits: "M" becomes "TQ==".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (padding) out += "==";
  } else if (rest == 2) {
    // Sixteen bits need three characters, the last with two zero bits: "Ma" becomes "TWE=".
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (padding) out.push_back('=');
  }
  return out;
}

// -1 for characters outside the alphabet.
std::array<int, 256> make_table(bool urlsafe_too) {
  std::array<int, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(STANDARD[i])] = i;
  if (urlsafe_too) {
    table['-'] = 62;
    table['_'] = 63;
  }
  return table;
}

const std::array<int, 256>& strict_table() {
  static const auto table = make_table(false);
  return table;
}
const std::array<int, 256>& lenient_table() {
  static const auto table = make_table(true);
  return table;
}

// Decodes a run of sextets (no padding); the length must not leave a single sextet over.
std::optional<std::string> decode_sextets(const std::string& sextets) {
  // A single sextet holds 6 bits, too few for a byte; two left over give one byte, three give two.
  if (sextets.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(sextets.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char s : sextets) {
    // Older bits may shift out at the top, since fewer than 8 are still pending here. Bits left
    // after the loop are fill and are dropped.
    buffer = (buffer << 6) | static_cast<unsigned char>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, STANDARD, true); }

std::string encode_urlsafe(std::string_view bytes, bool padding) { return encode_with(bytes, URLSAFE, padding); }

std::optional<std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string sextets;
  sextets.reserve(text.size());
  const auto& table = strict_table();
  for (size_t i = 0; i < text.size() - padding; ++i) {
    // A '=' before the trailing padding is not in the table, so it is refused here. Empty text
    // skips the loop and decodes to an empty string.
    int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    sextets.push_back(static_cast<char>(v));
  }
  // "x===" and "====" leave a quad with fewer than two data characters.
  if (sextets.size() % 4 == 1 || (padding && sextets.size() % 4 == 0)) return std::nullopt;
  return decode_sextets(sextets);
}

std::optional<std::string> decode_lenient(std::string_view text) {
  std::string sextets;
  sextets.reserve(text.size());
  const auto& table = lenient_table();
  for (char c : text) {
    if (c == '=') {
      // Like Python, a complete pad ends the data; a stray '=' is skipped.
      if (sextets.size() % 4 >= 2) break;
      continue;
    }
    int v = table[static_cast<unsigned char>(c)];
    if (v >= 0) sextets.push_back(static_cast<char>(v));
  }
  return decode_sextets(sextets);
}

}  // namespace kivo::core::base64
