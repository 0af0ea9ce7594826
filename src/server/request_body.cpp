/*
 * Reads a request's body and accepts it only as a JSON object in valid UTF-8. The checks run from
 * cheap to costly: declared length, reading, encoding, parsing, then the kind of value. Those made
 * here throw InvalidInput, whose text the request handler sends back with status 400.
 */
#include "server/request_body.hpp"

#include <cstdio>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "server/kivo_handler.hpp"

namespace kivo::server {

namespace {

std::string byte_hex(unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02x", byte);
  return buffer;
}

}  // namespace

std::optional<std::string> utf8_decode_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  const std::string prefix = "'utf-8' codec can't decode ";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    // The narrowed ranges apply to the first continuation byte only. They exclude overlong forms
    // (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return prefix + "byte " + byte_hex(c) + " in position " + std::to_string(i) + ": invalid start byte";
    }
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= n) {
        // For 61 E2 82 the sequence starts at 1 and ends early at k = 2, giving "bytes in position
        // 1-2".
        std::string where = (k == 1) ? "byte " + byte_hex(c) + " in position " + std::to_string(i)
                                     : "bytes in position " + std::to_string(i) + "-" + std::to_string(n - 1);
        return prefix + where + ": unexpected end of data";
      }
      unsigned char next = s[i + k];
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        // The range stops before the offending byte: E2 82 41 reports positions 0-1.
        std::string where = (k == 1) ? "byte " + byte_hex(c) + " in position " + std::to_string(i)
                                     : "bytes in position " + std::to_string(i) + "-" + std::to_string(i + k - 1);
        return prefix + where + ": invalid continuation byte";
      }
    }
    i += need + 1;
  }
  return std::nullopt;
}

core::Json read_json_body(Connection& connection) {
  const std::string* header = connection.request().header("Content-Length");
  long long length = header ? core::text::parse_int(*header) : 0;
  if (length < 0) throw core::InvalidInput("请求内容长度无效");
  // Tested before reading, so an oversized body is never loaded; the cast is sound because
  // negative lengths were refused above.
  if (static_cast<unsigned long long>(length) > MAX_BODY_BYTES) throw core::InvalidInput("请求内容过大");
  // A missing or zero length counts as an empty object, so routes without parameters need no body.
  if (length == 0) return core::Json::object();
  std::string bytes = connection.read_body(static_cast<size_t>(length));
  if (auto error = utf8_decode_error(bytes)) throw core::InvalidInput(*error);
  core::Json value = core::parse_json(bytes);
  if (!value.is_object()) throw core::InvalidInput("JSON 请求内容必须是一个对象");
  return value;
}

}  // namespace kivo::server
