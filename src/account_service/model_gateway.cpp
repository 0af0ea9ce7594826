/*
 * Sends one conversation turn to an organisation's model and turns the reply into a message with
 * token counts. The protocol chooses the address, the authentication header, the body format and
 * later the answer parser, so a new protocol has to be handled in both the request and the answer
 * half. Transport errors, HTTP error statuses and malformed answers are each translated to a
 * GatewayFailure with a fixed text, which keeps the provider's own wording out of the result.
 */
#include "account_service/model_gateway.hpp"

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "model/anthropic_adapter.hpp"
#include "model/protocol.hpp"
#include "model/provider_chat_client.hpp"
#include "model/wire.hpp"

namespace kivo::account_service {

namespace {

// Trailing slashes are removed first, so a base ending in "/v1" and one ending in "/v1/" both give
// "/v1/messages".
std::string endpoint(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

// A count that is absent, negative, fractional or not a number becomes 0, so odd usage data does
// not fail an otherwise good answer.
int64_t token_count(const core::Json& usage, const char* name) {
  const core::Json* value = core::json::find(usage, name);
  return value && value->is_number_integer() && value->get<int64_t>() > 0 ? value->get<int64_t>() : 0;
}

std::string status_detail(int status) {
  if (status == 401 || status == 403) return "企业模型的 API Key 无效或无权访问该模型，请联系企业管理员";
  if (status == 404) return "找不到企业模型，请联系企业管理员检查模型名称和地址";
  if (status == 429) return "企业模型请求过于频繁或额度不足，请稍后再试";
  if (status >= 500) return "企业模型服务暂时不可用（HTTP " + std::to_string(status) + "），请稍后再试";
  return "企业模型调用失败（HTTP " + std::to_string(status) + "）";
}

constexpr const char* BAD_ANSWER = "企业模型返回格式不正确";

}  // namespace

GatewayAnswer call_org_model(const OrgModel& model, const std::string& api_key, const core::Json& messages,
                             const core::Json& tools, int timeout_seconds) {
  const model::Protocol protocol = model::parse_protocol(model.protocol);
  // Both protocols send this prepared list, not the caller's `messages`.
  const core::Json bounded = model::ProviderChatClient::prepare_messages(messages);

  core::HttpRequest request;
  request.method = "POST";
  request.max_response_bytes = MAX_PROVIDER_ANSWER_BYTES;
  if (protocol == model::Protocol::Anthropic) {
    request.url = endpoint(model.base_url, "/messages");
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", api_key},
                       {"anthropic-version", std::string(model::anthropic::API_VERSION)}};
    request.body = core::dumps(model::anthropic::build_request(model.name, bounded, tools));
  } else {
    request.url = endpoint(model.base_url, "/chat/completions");
    core::Json body = core::Json::object();
    body["model"] = model.name;
    body["messages"] = bounded;
    // `tool_choice` is sent only together with a non-empty tool list; without tools both members
    // are left out.
    if (tools.is_array() && !tools.empty()) {
      body["tools"] = tools;
      body["tool_choice"] = "auto";
    }
    request.headers.emplace_back("Content-Type", "application/json");
    // An empty key sends no authentication header at all, which suits a model server that asks for
    // none. Azure takes the bare key in its own header, the others a Bearer token.
    if (!api_key.empty()) {
      if (protocol == model::Protocol::Azure) {
        request.headers.emplace_back("api-key", api_key);
      } else {
        request.headers.emplace_back("Authorization", "Bearer " + api_key);
      }
    }
    request.body = core::dumps(body, {.ensure_ascii = true});
  }
  model::wire::set_time_limit(request, timeout_seconds);

  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& failure) {
    // Order matters: timeout is tested first and is the only case reported as 504. Connection
    // failures and oversized answers follow with their own texts, and whatever is left counts as a
    // broken connection.
    if (failure.kind() == core::HttpFailure::Kind::Timeout) throw GatewayFailure(504, "企业模型响应超时，请稍后再试");
    if (model::wire::is_connect_failure(failure)) {
      throw GatewayFailure(502, "无法连接企业模型服务，请联系企业管理员检查模型地址");
    }
    if (failure.kind() == core::HttpFailure::Kind::TooLarge) throw GatewayFailure(502, BAD_ANSWER);
    throw GatewayFailure(502, "企业模型服务连接中断，请稍后再试");
  }
  if (response.status >= 400 || response.status < 200) throw GatewayFailure(502, status_detail(response.status));

  GatewayAnswer answer;
  try {
    // Checked before parsing, so invalid UTF-8 ends as a malformed answer through the handlers
    // below.
    model::wire::require_utf8(response.body);
    std::optional<core::Json> parsed = core::try_parse_json(response.body);
    if (!parsed || !parsed->is_object()) throw GatewayFailure(502, BAD_ANSWER);
    if (protocol == model::Protocol::Anthropic) {
      answer.message = model::anthropic::convert_answer(*parsed);
    } else {
      answer.message = model::read_chat_answer(response.body);
    }
    // Usage is optional: without it both counts stay 0 and the message is still returned. The two
    // protocols name the counts differently.
    if (const core::Json* usage = core::json::find(*parsed, "usage"); usage && usage->is_object()) {
      const bool anthropic = protocol == model::Protocol::Anthropic;
      answer.prompt_tokens = token_count(*usage, anthropic ? "input_tokens" : "prompt_tokens");
      answer.completion_tokens = token_count(*usage, anthropic ? "output_tokens" : "completion_tokens");
    }
  } catch (const core::ModelError&) {
    throw GatewayFailure(502, BAD_ANSWER);
  } catch (const core::InvalidInput&) {
    // GatewayFailure is none of the types caught here, so one thrown inside the block passes
    // through unchanged.
    throw GatewayFailure(502, BAD_ANSWER);
  } catch (const core::Json::exception&) {
    throw GatewayFailure(502, BAD_ANSWER);
  }
  if (!answer.message.is_object()) throw GatewayFailure(502, BAD_ANSWER);
  return answer;
}

}  // namespace kivo::account_service
