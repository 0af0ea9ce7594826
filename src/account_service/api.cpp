/*
 * Turns a request's body text into a checked JSON object and invalid input into 422 answers. The
 * body is parsed on first use and kept in the request; a reader then takes fields from it,
 * gathering problems while handing back fallbacks. Handlers must call finish() before acting on
 * those values, since only that call turns the gathered problems into an ApiError.
 */
#include "account_service/api.hpp"

namespace kivo::account_service {

namespace {

core::Json field_error(const std::vector<std::string>& loc, const std::string& message, const std::string& type) {
  core::Json item = core::Json::object();
  item["type"] = type;
  item["loc"] = loc;
  item["msg"] = message;
  return item;
}

// Deeper bodies are refused before they are parsed: copying or writing a value recurses once per level,
// so a body of nested brackets would otherwise exhaust a request thread's stack. Real bodies (chat
// histories with tool schemas) stay far below.
constexpr size_t MAX_BODY_DEPTH = 64;

// Counts open brackets without parsing. Brackets inside strings are skipped, so "[[[" as a text
// value adds nothing to the depth.
bool nested_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so \" does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Level 64 still passes; the 65th open bracket is refused.
      if (++depth > MAX_BODY_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket must not wrap the unsigned counter; it is left for the parser to
      // reject.
      --depth;
    }
  }
  return false;
}

}  // namespace

// The base class is initialised before the members, so detail is read for the message before it is
// moved.
ApiError::ApiError(int status, core::Json detail, core::Headers headers)
    : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

const core::Json& ApiRequest::body() const {
  // Only a successful result is kept; a bad body throws again on each call.
  if (parsed_) return *parsed_;
  if (body_text.find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_ = core::Json::object();
    return *parsed_;
  }
  if (nested_too_deep(body_text)) {
    throw ApiError(422, core::Json::array({field_error({"body"}, "请求内容嵌套过深", "json_invalid")}));
  }
  auto value = core::try_parse_json(body_text);
  if (!value) {
    throw ApiError(422, core::Json::array({field_error({"body"}, MSG_BODY_NOT_JSON, "json_invalid")}));
  }
  if (!value->is_object()) {
    throw ApiError(422, core::Json::array({field_error({"body"}, MSG_BODY_NOT_OBJECT, "dict_type")}));
  }
  parsed_ = std::move(*value);
  return *parsed_;
}

std::optional<std::string> BodyReader::required_text(const std::string& field) {
  const core::Json* value = core::json::find(body_, field);
  if (!value || value->is_null()) {
    add_error(field, "Field required", "missing");
    return std::nullopt;
  }
  if (!value->is_string()) {
    add_error(field, "应为文本", "string_type");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::string BodyReader::optional_text(const std::string& field, const std::string& fallback) {
  const core::Json* value = core::json::find(body_, field);
  if (!value || value->is_null()) return fallback;
  // A wrong type is recorded and the fallback returned, so the remaining fields still get checked.
  if (!value->is_string()) {
    add_error(field, "应为文本", "string_type");
    return fallback;
  }
  return value->get<std::string>();
}

bool BodyReader::boolean(const std::string& field, bool fallback) {
  const core::Json* value = core::json::find(body_, field);
  if (!value || value->is_null()) return fallback;
  if (!value->is_boolean()) {
    add_error(field, "应为 true 或 false", "bool_type");
    return fallback;
  }
  return value->get<bool>();
}

void BodyReader::add_error(const std::string& field, const std::string& message, const std::string& type) {
  errors_.push_back(field_error({"body", field}, message, type));
}

void BodyReader::finish() const {
  if (!errors_.empty()) throw ApiError(422, errors_);
}

// For a single problem found outside a BodyReader; it throws at once.
void throw_field_error(const std::string& field, const std::string& message, const std::string& type) {
  throw ApiError(422, core::Json::array({field_error({"body", field}, message, type)}));
}

}  // namespace kivo::account_service
