/*
 * Sends one chat turn to a model service and hands back the assistant's message. The history is
 * first cut to the request window; the Anthropic protocol then leaves for its own path, while the
 * other two share a chat-completions body and differ in the header that carries the key. The raw
 * answer is checked for encoding, then JSON, then shape, so a caller gets an object or an
 * exception.
 */
#include "model/provider_chat_client.hpp"

#include <chrono>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "model/wire.hpp"

namespace kivo::model {

namespace text = core::text;

ProviderChatClient::ProviderChatClient(std::string base_url, std::string api_key, std::string model, Protocol protocol,
                                       int timeout)
    : base_url(std::move(base_url)),
      api_key(std::move(api_key)),
      model(std::move(model)),
      protocol(protocol),
      timeout(timeout) {}

std::string ProviderChatClient::endpoint(std::string_view path) const {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

core::Json ProviderChatClient::chat(const core::Json& messages, const core::Json& tools, const AbortCheck& abort) {
  core::Json bounded = prepare_messages(messages);
  if (protocol == Protocol::Anthropic) return anthropic_chat(bounded, tools, abort);

  const std::string url = endpoint("/chat/completions");
  core::Json body = core::Json::object();
  body["model"] = model;
  body["messages"] = std::move(bounded);
  // tool_choice goes out only together with tools, as it means nothing without them.
  if (tools.is_array() && !tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }

  core::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  if (!api_key.empty()) {
    if (protocol == Protocol::Azure) {
      request.headers.emplace_back("api-key", api_key);
    } else {
      request.headers.emplace_back("Authorization", "Bearer " + api_key);
    }
  }
  request.body = core::dumps(body, {.ensure_ascii = true});
  wire::set_time_limit(request, timeout);
  request.abort_check = abort;
  request.reuse_connection = true;

  core::HttpResponse response = wire::send_chat(request, "无法连接模型接口 " + url + "：");

  return read_chat_answer(response.body);
}

core::Json read_chat_answer(std::string_view body) {
  wire::require_utf8(body);
  auto data = core::try_parse_json(body);
  if (!data) throw core::ModelError("模型接口返回了无效的 JSON");
  const core::Json* choices = core::json::find(*data, "choices");
  const core::Json* message = nullptr;
  // The emptiness test has to come before front(), which has no element to refer to in an empty
  // array. Further choices are ignored.
  if (choices && choices->is_array() && !choices->empty()) message = core::json::find(choices->front(), "message");
  // The agent loop reads members of the message, so anything but an object is as unusable as none.
  if (!message || !message->is_object()) throw core::ModelError("模型返回格式不符合预期，请检查 API 地址和兼容协议。");
  return *message;
}

}  // namespace kivo::model
