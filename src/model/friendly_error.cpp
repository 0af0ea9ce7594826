/*
 * Turns a failed HTTP answer into one user-facing sentence, from the status and from phrases in
 * the provider's code and message. The tests run in order and the first match wins, so specific
 * causes must stay above the general ones.
 */
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"

namespace kivo::model {

namespace text = core::text;

std::string friendly_http_error(int status, std::string_view detail, std::string_view action) {
  std::string provider_message;
  std::string provider_code;
  if (auto parsed = core::try_parse_json(detail)) {
    if (parsed->is_object()) {
      const core::Json* error = core::json::find(*parsed, "error");
      // Some services wrap the details in "error", others put them at the top level. If "error" is
      // plain text, both fields stay empty and the status alone decides.
      const core::Json& source = error ? *error : *parsed;
      if (source.is_object()) {
        provider_message = core::json::text(source, "message");
        provider_code = core::json::text(source, "code");
      }
    }
  } else {
    provider_message = std::string(detail);
  }
  // Folded to lower case, so the phrases below must be written in lower case.
  const std::string search = text::casefold(provider_code + " " + provider_message);
  auto has = [&](std::string_view phrase) { return text::contains(search, phrase); };

  if (status == 401 || has("invalid_api_key") || has("authentication"))
    return "模型 API Key 无效或已失效，请到“模型中心”重新填写并测试连接。";
  if (status == 403) return "当前模型 API Key 没有访问该模型的权限，请更换模型或检查服务商授权。";
  // A 400 with code "model_not_found" also lands here.
  if (status == 404 || has("model_not_found") || has("unknown model"))
    return "找不到所选模型，请在“模型中心”重新读取模型列表并选择可用模型。";
  if (status == 429) return "模型服务请求过于频繁或额度不足，请检查余额并稍后重试。";
  if (has("tokenization failed")) return "模型服务无法解析当前请求，请更新 Kivo 后新建对话重试。";
  if (has("context length") || has("maximum context") || has("too many tokens"))
    return "当前对话内容超过模型上限，请新建对话或选择上下文更长的模型。";
  if (status >= 500) return "模型服务暂时不可用，请稍后重试。";
  return std::string(action) + "失败（HTTP " + std::to_string(status) + "），请检查模型名称、API 地址和服务商配置。";
}

}  // namespace kivo::model
