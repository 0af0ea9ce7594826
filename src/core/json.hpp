#pragma once
// JSON everywhere is nlohmann's ordered_json: member order is part of what we write.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core {

using Json = nlohmann::ordered_json;

struct DumpOptions {
  bool ensure_ascii = false;  // write non-ASCII as \uXXXX (surrogate pairs above the BMP)
  bool compact = false;       // separators "," and ":" instead of ", " and ": "
  int indent = -1;            // -1: one line; otherwise newline + this many spaces per level
};

// Writes text exactly as Python's json.dumps would with the same options (floats in repr form, NaN and
// infinities as NaN/Infinity, "\u00XX" escapes for control characters). With an indent the item
// separator is "," at line ends, like Python's json.dumps(indent=…).
std::string dumps(const Json& value, const DumpOptions& options = {});

// Store files: indent 2, raw non-ASCII.
inline std::string dumps_pretty(const Json& value) {
  return dumps(value, {.ensure_ascii = false, .compact = false, .indent = 2});
}

// Parses JSON text; throws InvalidInput with the parser's message.
Json parse_json(std::string_view text);
// Parses JSON text; nullopt when it is not JSON.
std::optional<Json> try_parse_json(std::string_view text);

namespace json {

// Reading values from bodies by the system's rules.
// Text of a member: absent or null → fallback; a string as is; numbers and booleans in Python's str() form.
std::string text(const Json& object, std::string_view key, std::string_view fallback = "");
// Python's str() of any JSON value (True/False/None, dict/list reprs use Python's forms).
std::string to_text(const Json& value);
// Truth value: absent, false, null, zero, empty text, empty list and empty object are false.
bool truthy(const Json& value);
bool flag(const Json& object, std::string_view key);
// Whole number: integers as they are, fractions cut toward zero, digit strings parsed (parse_int);
// booleans count as 0/1; anything else throws InvalidInput with the parser's message.
long long whole_number(const Json& value);
// The member's whole number; absent or null → fallback.
long long whole_number(const Json& object, std::string_view key, long long fallback);
// Member access that tolerates a non-object or a missing key.
const Json* find(const Json& object, std::string_view key);

}  // namespace json
}  // namespace kivo::core
