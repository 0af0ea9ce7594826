#pragma once
// Reading a tool's arguments. The model fills them in, so every wrong shape is expected input: a value the
// tool cannot use fails with ArgumentError, which `execute` reports as "参数无效：…" naming the argument.
// A null value counts as omitted where the argument has a default.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::tools {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text arguments: a JSON string, nothing else.
std::string text_argument(const core::Json& arguments, std::string_view name);
std::string text_argument(const core::Json& arguments, std::string_view name, std::string_view fallback);
std::optional<std::string> optional_text_argument(const core::Json& arguments, std::string_view name);

// Whole numbers: numbers are cut toward zero, booleans count as 0/1, and a text holding a whole number is
// read as that number. A text that does not read as one throws core::InvalidInput, which is not a
// tool failure: it ends the run. Lists, objects, numbers beyond 64 bits and (without a default) null are
// ArgumentError.
long long whole_number_argument(const core::Json& arguments, std::string_view name);
long long whole_number_argument(const core::Json& arguments, std::string_view name, long long fallback);
std::optional<long long> optional_whole_number_argument(const core::Json& arguments, std::string_view name);

// Truth values follow the system's rule (absent, false, null, zero, empty text/list/object are false).
bool flag_argument(const core::Json& arguments, std::string_view name, bool fallback);

// A JSON list, as given.
const core::Json& list_argument(const core::Json& arguments, std::string_view name);
// nullptr when absent or null.
const core::Json* optional_list_argument(const core::Json& arguments, std::string_view name);
// A list whose every item is text.
std::vector<std::string> text_list_argument(const core::Json& arguments, std::string_view name);
std::optional<std::vector<std::string>> optional_text_list_argument(const core::Json& arguments, std::string_view name);

}  // namespace kivo::tools
