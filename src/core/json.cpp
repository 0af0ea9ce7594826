/*
 * Writes JSON values in the layout of Python's json.dumps, parses JSON text, and reads values by
 * Python's rules for str, bool and int. Two recursive writers append to one output string:
 * write_value for JSON and write_python for str(), which hands integers back to write_value and
 * shares float_repr with it. The readers in namespace json look members up through find, so a
 * missing key and a value that is no object are treated alike. Parse errors and failed conversions
 * detected here surface as InvalidInput.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivo::core {

namespace {

// Python's float repr: the shortest digits that read back to the same double, written in fixed
// notation when the decimal exponent is in [-4, 16) and in scientific notation otherwise.
std::string float_repr(double value) {
  // NaN and the infinities have no digits to arrange, so they leave before the number is taken
  // apart.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // Without a precision, to_chars yields the shortest digits that read back exactly. The
  // scientific form always has one digit before the point and an exponent, which makes it easy to
  // split: 1234.5 becomes "1.2345e+03", hence digits "12345" and exponent 3.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, result.ptr);
  // The sign is taken from the text and not by comparing with 0, so negative zero keeps it and
  // comes out as "-0.0".
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // For 0.00012 the exponent is -4, so three zeros go before the digits "12".
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
      // Number of digits before the decimal point: exponent 3 puts it after the fourth digit, so
      // "12345" becomes "1234.5".
      size_t point = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= point) {
        // Pads whole numbers: 1500.0 has digits "15" and point 4, which gives "1500.0". The ".0"
        // keeps the value a float when it is read back.
        out += digits + std::string(point - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, point) + "." + digits.substr(point);
      }
    }
  } else {
    // 1e16 is written as "1e+16" without a point, 1.5e-7 as "1.5e-07"; the exponent has at least
    // two digits, as in Python.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    std::string magnitude = std::to_string(std::abs(exponent));
    if (magnitude.size() < 2) magnitude = "0" + magnitude;
    out += magnitude;
  }
  return out;
}

void append_hex4(std::string& out, unsigned value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  // Takes four bits at a time from the top, so 0xE9 gives "00e9". Bits above the lowest 16 are
  // lost, so larger code points must be split by the caller.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

// Escape of an ASCII character, or nullptr when it is written as itself.
const char* ascii_escape(unsigned char c, char* buffer) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      break;
  }
  // Bytes from 0x20 up, DEL included, need no escape here. The others are formatted into the
  // caller's buffer, which needs room for seven bytes; the returned pointer holds only until that
  // buffer is used again.
  if (c >= 0x20) return nullptr;
  std::snprintf(buffer, 8, "\\u%04x", c);
  return buffer;
}

void write_string(std::string& out, const std::string& s, bool ensure_ascii) {
  out.push_back('"');
  // Bytes are copied unchecked on this path, so it is limited to valid UTF-8; anything else goes
  // through text::decode below.
  if (!ensure_ascii && text::is_valid_utf8(s)) {
    // Common case: only ASCII specials change, so copy runs of bytes as they are.
    char buffer[8];
    // Start of the bytes not copied yet. In a"b the quote at index 1 first copies "a", then adds
    // the escape and sets run to 2; the append after the loop copies "b".
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Bytes of multi-byte characters are all 0x80 or above, so they pass here and stay in the
      // run.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      const char* escape = ascii_escape(c, buffer);
      if (!escape) continue;
      out.append(s, run, i - run);
      out.append(escape);
      run = i + 1;
    }
    out.append(s, run, std::string::npos);
    out.push_back('"');
    return;
  }
  for (char32_t cp : text::decode(s)) {
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20) {
      append_hex4(out, cp);
    } else if (!ensure_ascii || cp < 0x7F) {
      text::append_code_point(out, cp);
    } else if (cp < 0x10000) {
      // Python's ASCII mode escapes everything outside ' '..'~', DEL included.
      append_hex4(out, cp);
    } else {
      // Characters beyond 0xFFFF become a surrogate pair. For U+1F600 v is 0xF600: the upper ten
      // bits, 0x3D, give d83d and the lower ten, 0x200, give de00.
      char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800 | (v >> 10));
      append_hex4(out, 0xDC00 | (v & 0x3FF));
    }
  }
  out.push_back('"');
}

// Must be called only with an indent of 0 or more, because a negative one would turn into a huge
// size. An indent of 0 breaks lines without adding blanks.
void newline(std::string& out, const DumpOptions& options, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(options.indent) * static_cast<size_t>(level), ' ');
}

void write_value(std::string& out, const Json& value, const DumpOptions& options, int level) {
  // A negative indent means that everything goes on one line.
  const bool indented = options.indent >= 0;
  // In indented output a line break follows the comma, so a blank there would trail at the end of
  // the line. On one line a list is "[1, 2]", or "[1,2]" when compact.
  const std::string_view item_separator = indented || options.compact ? "," : ", ";
  const std::string_view key_separator = options.compact ? ":" : ": ";
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    // Integers above the signed 64-bit maximum are held as unsigned; read as signed they would
    // come out negative.
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += float_repr(value.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>(), options.ensure_ascii);
      return;
    case Json::value_t::array: {
      // An empty list stays "[]" in indented output too, instead of being split over two lines.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += item_separator;
        first = false;
        if (indented) newline(out, options, level + 1);
        write_value(out, item, options, level + 1);
      }
      // The closing bracket goes back to the level of the line that opened the list.
      if (indented) newline(out, options, level);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += item_separator;
        first = false;
        if (indented) newline(out, options, level + 1);
        write_string(out, key, options.ensure_ascii);
        out += key_separator;
        write_value(out, item, options, level + 1);
      }
      if (indented) newline(out, options, level);
      out.push_back('}');
      return;
    }
    case Json::value_t::binary: {
      // Not produced by our code; written as the list of byte values nlohmann would give.
      Json list = Json::array();
      for (auto b : value.get_binary()) list.push_back(static_cast<int>(b));
      write_value(out, list, options, level);
      return;
    }
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

// Only the outermost call passes top as true, since Python's str() shows a string bare but quotes
// it inside a container: "a" gives a, while ["a"] gives ['a'].
void write_python(std::string& out, const Json& value, bool top) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // str() spells these values differently from the JSON output, so float_repr gets finite
      // numbers only.
      out += std::isnan(d) ? "nan" : std::isinf(d) ? (d > 0 ? "inf" : "-inf") : float_repr(d);
      return;
    }
    case Json::value_t::string:
      out += top ? value.get<std::string>() : text::python_repr(value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        write_python(out, item, false);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += text::python_repr(key);
        out += ": ";
        write_python(out, item, false);
      }
      out.push_back('}');
      return;
    }
    default:
      // Integers arrive here; their text is the same in JSON and Python.
      write_value(out, value, {}, 0);
      return;
  }
}

// Serves the error text of whole_number, which converts booleans, numbers and strings before it
// gets that far, so they have no name of their own here.
const char* python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::array:
      return "list";
    case Json::value_t::binary:
      return "bytes";
    default:
      return "object";
  }
}

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  out.reserve(256);
  write_value(out, value, options, 0);
  return out;
}

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    throw InvalidInput(error.what());
  } catch (const Json::out_of_range& error) {  // a number beyond a double ("1e400")
    throw InvalidInput(error.what());
  }
}

std::optional<Json> try_parse_json(std::string_view text) {
  // With exceptions turned off, bad text comes back as a discarded value. That differs from a
  // parsed null: the text "null" gives a filled optional that holds null.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace json {

// The pointer leads into the object itself, so it is valid only while the object lives and the
// member is not removed.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string to_text(const Json& value) {
  std::string out;
  write_python(out, value, true);
  return out;
}

std::string text(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* member = find(object, key);
  // A null member counts as missing. Other values are converted as by str(), so false gives
  // "False" and not the fallback.
  if (!member || member->is_null()) return std::string(fallback);
  return to_text(*member);
}

// Follows Python's bool(): the strings "0" and "false" are true because they are not empty, and
// NaN is true because it differs from 0.
bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

bool flag(const Json& object, std::string_view key) {
  const Json* member = find(object, key);
  return member && truthy(*member);
}

// Converts like Python's int(): true gives 1, and a float loses its fraction.
long long whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Checked before the cast, which would otherwise turn a large value into a negative one.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        throw InvalidInput("integer too large: " + std::to_string(u));
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (std::isnan(d)) throw InvalidInput("cannot convert float NaN to integer");
      if (std::isinf(d)) throw InvalidInput("cannot convert float infinity to integer");
      // Cuts toward zero, so -2.7 gives -2. The range is tested before the cast because converting
      // a double that does not fit is undefined; -2^63 itself still fits, hence the strict
      // comparison at the lower end.
      double cut = std::trunc(d);
      // 2^63 is exact as a double; anything at or beyond it does not fit.
      if (cut >= 9223372036854775808.0 || cut < -9223372036854775808.0)
        throw InvalidInput("integer too large: " + float_repr(d));
      return static_cast<long long>(cut);
    }
    case Json::value_t::string:
      return text::parse_int(value.get_ref<const std::string&>());
    default:
      throw InvalidInput(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                         python_type_name(value) + "'");
  }
}

long long whole_number(const Json& object, std::string_view key, long long fallback) {
  const Json* member = find(object, key);
  // The fallback covers only a missing or null member; one of an unsuitable type, such as a list,
  // still throws.
  if (!member || member->is_null()) return fallback;
  return whole_number(*member);
}

}  // namespace json
}  // namespace kivo::core
