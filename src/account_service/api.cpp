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

}  // namespace

ApiError::ApiError(int status, core::Json detail, core::Headers headers)
    : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

const core::Json& ApiRequest::body() const {
  if (parsed_) return *parsed_;
  if (body_text.find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_ = core::Json::object();
    return *parsed_;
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

void throw_field_error(const std::string& field, const std::string& message, const std::string& type) {
  throw ApiError(422, core::Json::array({field_error({"body", field}, message, type)}));
}

}  // namespace kivo::account_service
