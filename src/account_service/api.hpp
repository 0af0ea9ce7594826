#pragma once
// What a route handler sees and returns, and the failure answers in the shape the client translates:
// {"detail": "文本"} or {"detail": [{"type", "loc", "msg"}, …]} for invalid fields.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account_service/session_store.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "server/http_server.hpp"
#include "server/route_pattern.hpp"

namespace kivo::account_service {

struct ApiResponse {
  int status = 200;
  core::Json body = core::Json::object();
  core::Headers headers;
};

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, core::Json detail, core::Headers headers = {});
  int status() const { return status_; }
  const core::Json& detail() const { return detail_; }
  const core::Headers& headers() const { return headers_; }

 private:
  int status_;
  core::Json detail_;
  core::Headers headers_;
};

// Texts the page may show.
inline constexpr const char* MSG_SIGN_IN_FIRST = "请先登录";
inline constexpr const char* MSG_TOKEN_INVALID = "登录已失效，请重新登录";
inline constexpr const char* MSG_BAD_CREDENTIALS = "用户名或密码错误";
inline constexpr const char* MSG_NOT_FOUND = "接口不存在";
inline constexpr const char* MSG_METHOD_NOT_ALLOWED = "不支持该请求方法";
inline constexpr const char* MSG_INTERNAL = "账号服务内部错误，请稍后再试";
inline constexpr const char* MSG_BODY_TOO_LARGE = "请求内容过大";
inline constexpr const char* MSG_BODY_NOT_JSON = "请求内容不是有效的 JSON";
inline constexpr const char* MSG_BODY_NOT_OBJECT = "请求内容必须是 JSON 对象";

struct ApiRequest {
  const server::Request* http = nullptr;
  server::RouteCaptures params;  // {name} segments of the route pattern
  std::string body_text;
  double now = 0;
  std::optional<AccessGrant> grant;  // set for authenticated routes

  const std::string& client_address() const { return http->client_address; }
  // The body as a JSON object; an empty body counts as {}. Throws a 422 ApiError otherwise.
  const core::Json& body() const;

 private:
  mutable std::optional<core::Json> parsed_;
};

// Reads members of a JSON body, collecting every field problem before answering 422 with all of them.
class BodyReader {
 public:
  explicit BodyReader(const core::Json& body) : body_(body) {}

  // Missing or null → "Field required"; anything but a string → a type problem. Returns the text as sent.
  std::optional<std::string> required_text(const std::string& field);
  // Absent or null → fallback; anything but a string → a type problem.
  std::string optional_text(const std::string& field, const std::string& fallback = "");
  // Absent or null → fallback; anything but true/false → a type problem.
  bool boolean(const std::string& field, bool fallback = false);

  void add_error(const std::string& field, const std::string& message, const std::string& type = "value_error");
  bool ok() const { return errors_.empty(); }
  // Throws the 422 answer when any problem was found.
  void finish() const;

 private:
  const core::Json& body_;
  core::Json errors_ = core::Json::array();
};

// A 422 answer about one field.
[[noreturn]] void throw_field_error(const std::string& field, const std::string& message,
                                    const std::string& type = "value_error");

}  // namespace kivo::account_service
