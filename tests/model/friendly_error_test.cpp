// The fixed messages for HTTP failures: every rule, their order, and what of the body is searched.
#include <gtest/gtest.h>

#include "model/provider_chat_client.hpp"

namespace kivo::model {
namespace {

// The tests compare these texts whole, so a change to one character of a message has to be made
// here as well.
const std::string KEY = "模型 API Key 无效或已失效，请到“模型中心”重新填写并测试连接。";
const std::string FORBIDDEN = "当前模型 API Key 没有访问该模型的权限，请更换模型或检查服务商授权。";
const std::string NOT_FOUND = "找不到所选模型，请在“模型中心”重新读取模型列表并选择可用模型。";
const std::string RATE = "模型服务请求过于频繁或额度不足，请检查余额并稍后重试。";
const std::string TOKENIZE = "模型服务无法解析当前请求，请更新 Kivo 后新建对话重试。";
const std::string CONTEXT = "当前对话内容超过模型上限，请新建对话或选择上下文更长的模型。";
const std::string UNAVAILABLE = "模型服务暂时不可用，请稍后重试。";
// The default action matches what friendly_http_error uses when it is called with two arguments,
// as the table below does; fallback(400) is the text expected when no rule matches a 400.
std::string fallback(int status, const std::string& action = "调用模型") {
  return action + "失败（HTTP " + std::to_string(status) + "），请检查模型名称、API 地址和服务商配置。";
}

struct Case {
  const char* why;
  int status;
  std::string detail;
  std::string expected;
};

TEST(FriendlyHttpErrorTest, RulesApplyInOrder) {
  // Rows that satisfy two rules at once pin the order: key, 403, 404 or unknown model, 429,
  // tokenization, context, then 5xx. For example, 429 with "maximum context reached" must give
  // RATE, and 500 with "too many tokens" must give CONTEXT. The other rows fix what is searched:
  // an `error` member replaces the whole object even when it is null, and a body that is not JSON
  // is searched as plain text.
  const std::vector<Case> cases = {
      {"401 alone", 401, "", KEY},
      {"code invalid_api_key", 400, R"({"error": {"code": "invalid_api_key"}})", KEY},
      {"message mentions authentication, any case", 400, R"({"error": {"message": "AUTHENTICATION failed"}})", KEY},
      {"key rule beats 5xx", 500, R"({"error": {"code": "invalid_api_key"}})", KEY},
      {"key rule beats 403", 403, R"({"message": "Authentication required"})", KEY},
      {"object without error member is searched itself", 400, R"({"message": "authentication", "code": 1})", KEY},
      {"plain text body is searched", 400, "Authentication error", KEY},
      {"403", 403, "", FORBIDDEN},
      {"403 beats model_not_found", 403, R"({"error": {"code": "model_not_found"}})", FORBIDDEN},
      {"404", 404, "<html>not found</html>", NOT_FOUND},
      {"code model_not_found", 400, R"({"error": {"code": "model_not_found", "message": "x"}})", NOT_FOUND},
      {"unknown model in text", 422, R"({"error": {"message": "Unknown Model: foo"}})", NOT_FOUND},
      {"429", 429, R"({"error": {"message": "maximum context reached"}})", RATE},
      {"tokenization failed", 400, R"({"error": {"message": "Tokenization failed at 3"}})", TOKENIZE},
      {"tokenization beats context", 400, "tokenization failed: context length", TOKENIZE},
      {"context length", 400, R"({"error": {"message": "This model's context length is 8k"}})", CONTEXT},
      {"maximum context", 400, R"({"error": {"message": "exceeds the Maximum Context"}})", CONTEXT},
      {"too many tokens in the code", 413, R"({"error": {"code": "too many tokens"}})", CONTEXT},
      {"context beats 5xx", 500, R"({"error": {"message": "too many tokens"}})", CONTEXT},
      {"500", 500, "", UNAVAILABLE},
      {"502 with unrelated text", 502, "Bad gateway", UNAVAILABLE},
      {"fallback", 400, R"({"error": {"message": "bad request"}})", fallback(400)},
      {"error as plain text contributes nothing", 400, R"({"error": "invalid_api_key authentication"})", fallback(400)},
      {"non-object JSON contributes nothing", 400, R"(["authentication"])", fallback(400)},
      {"JSON text contributes nothing", 400, R"("authentication")", fallback(400)},
      {"null error contributes nothing", 418, R"({"error": null, "message": "authentication"})", fallback(418)},
      {"numeric code is text", 400, R"({"error": {"code": 404}})", fallback(400)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendly_http_error(c.status, c.detail), c.expected) << c.why;
  }
}

TEST(FriendlyHttpErrorTest, FallbackNamesTheActionAndNeverTheBody) {
  // Neither the message nor the code matches a text rule, so the status alone picks the answer and
  // a 400 reaches the fallback, the one message built from variable parts.
  const std::string body = R"({"error": {"message": "key sk-abc123 rejected", "code": "weird"}})";
  EXPECT_EQ(friendly_http_error(400, body, "读取模型列表"),
            "读取模型列表失败（HTTP 400），请检查模型名称、API 地址和服务商配置。");
  // These statuses lead to six different messages: the fallback, KEY, FORBIDDEN, NOT_FOUND, RATE
  // and UNAVAILABLE. None of them may repeat the key quoted in the body.
  for (int status : {400, 401, 403, 404, 429, 500}) {
    EXPECT_EQ(friendly_http_error(status, body).find("sk-abc123"), std::string::npos);
  }
}

}  // namespace
}  // namespace kivo::model
