/*
 * Finds one named member of a tool's arguments and converts it to the type the tool asked for.
 * Each public reader pairs a lookup with a conversion: `required` throws when the member is
 * missing, while `present` treats null like absence so that a fallback, nullopt or nullptr can
 * take its place. The as_… helpers hold the type checks, so the required and optional forms of a
 * reader refuse the same shapes. The readers of plain lists return the list inside the caller's
 * arguments, the others a value of their own.
 */
#include "tools/arguments.hpp"

#include <cmath>
#include <limits>

namespace kivo::tools {
namespace {

std::string label(std::string_view name) { return "参数 " + std::string(name); }

// The member, or nullptr when it is absent or null.
const core::Json* present(const core::Json& arguments, std::string_view name) {
  const core::Json* value = core::json::find(arguments, name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Only absence fails here. A null is returned as it is and then refused by the type check of the
// as_… helper that each caller applies.
const core::Json& required(const core::Json& arguments, std::string_view name) {
  const core::Json* value = core::json::find(arguments, name);
  if (value == nullptr) throw ArgumentError("缺少必需的" + label(name));
  return *value;
}

std::string as_text(const core::Json& value, std::string_view name) {
  if (!value.is_string()) throw ArgumentError(label(name) + " 必须是文本");
  return value.get<std::string>();
}

long long as_whole_number(const core::Json& value, std::string_view name) {
  if (!value.is_number() && !value.is_boolean() && !value.is_string()) {
    throw ArgumentError(label(name) + " 必须是整数");
  }
  // A number beyond 64 bits is a value the tool cannot use; unlike unreadable text it must not end the run.
  if (value.is_number_unsigned() && value.get<unsigned long long>() > std::numeric_limits<long long>::max()) {
    throw ArgumentError(label(name) + " 超出整数范围");
  }
  if (value.is_number_float()) {
    // Cutting comes before the range check, so 3.7 is judged as 3 and -3.7 as -3; NaN and infinity
    // stay as they are and fail isfinite.
    const double number = std::trunc(value.get<double>());
    // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is refused with >=
    // because the largest long long is 2^63 - 1, while -2^63 itself still fits.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
      throw ArgumentError(label(name) + " 超出整数范围");
    }
  }
  return core::json::whole_number(value);
}

const core::Json& as_list(const core::Json& value, std::string_view name) {
  if (!value.is_array()) throw ArgumentError(label(name) + " 必须是列表");
  return value;
}

std::vector<std::string> as_text_list(const core::Json& value, std::string_view name) {
  std::vector<std::string> items;
  for (const core::Json& item : as_list(value, name)) {
    // One wrong item refuses the whole list; an empty list passes and gives an empty vector.
    if (!item.is_string()) throw ArgumentError(label(name) + " 的每一项都必须是文本");
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

std::string text_argument(const core::Json& arguments, std::string_view name) {
  return as_text(required(arguments, name), name);
}

std::string text_argument(const core::Json& arguments, std::string_view name, std::string_view fallback) {
  const core::Json* value = present(arguments, name);
  return value == nullptr ? std::string(fallback) : as_text(*value, name);
}

std::optional<std::string> optional_text_argument(const core::Json& arguments, std::string_view name) {
  const core::Json* value = present(arguments, name);
  if (value == nullptr) return std::nullopt;
  return as_text(*value, name);
}

long long whole_number_argument(const core::Json& arguments, std::string_view name) {
  return as_whole_number(required(arguments, name), name);
}

long long whole_number_argument(const core::Json& arguments, std::string_view name, long long fallback) {
  const core::Json* value = present(arguments, name);
  return value == nullptr ? fallback : as_whole_number(*value, name);
}

std::optional<long long> optional_whole_number_argument(const core::Json& arguments, std::string_view name) {
  const core::Json* value = present(arguments, name);
  if (value == nullptr) return std::nullopt;
  return as_whole_number(*value, name);
}

bool flag_argument(const core::Json& arguments, std::string_view name, bool fallback) {
  const core::Json* value = present(arguments, name);
  // The fallback serves only an absent or null member: an empty text or a 0 is a given value and
  // reads as false even when the fallback is true.
  return value == nullptr ? fallback : core::json::truthy(*value);
}

// The reference points into `arguments`, which must outlive its use.
const core::Json& list_argument(const core::Json& arguments, std::string_view name) {
  return as_list(required(arguments, name), name);
}

const core::Json* optional_list_argument(const core::Json& arguments, std::string_view name) {
  const core::Json* value = present(arguments, name);
  return value == nullptr ? nullptr : &as_list(*value, name);
}

std::vector<std::string> text_list_argument(const core::Json& arguments, std::string_view name) {
  return as_text_list(required(arguments, name), name);
}

std::optional<std::vector<std::string>> optional_text_list_argument(const core::Json& arguments,
                                                                    std::string_view name) {
  const core::Json* value = present(arguments, name);
  // nullopt means the list was not given, which a caller can tell apart from an empty list.
  if (value == nullptr) return std::nullopt;
  return as_text_list(*value, name);
}

}  // namespace kivo::tools
