/*
 * Translates a chat-completions history into an Anthropic messages request and the answer back
 * into one assistant message. build_request walks the history once, moving system texts to their
 * own field and passing each other message through append_message, which merges neighbouring block
 * lists of one role. convert_answer does the reverse for text and tool calls. anthropic_chat joins
 * the two around a single HTTP POST; the conversions themselves keep no state between calls, so
 * the full window must be passed each time.
 */
#include "model/anthropic_adapter.hpp"

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"
#include "model/wire.hpp"

namespace kivo::model {

namespace text = core::text;
using core::Json;

namespace anthropic {

namespace {

// Returns a reference, either into the object or to one shared null, so missing members can be
// looked into further without a check at each step. The object must outlive the result; do not
// pass a temporary and keep the reference.
const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json null_value;
  const Json* found = core::json::find(object, key);
  return found ? *found : null_value;
}

// Absent, null and empty contents all become an empty text.
Json content_of(const Json& message) {
  const Json& content = member_or_null(message, "content");
  // An assistant message that only calls tools often has null content; as an empty text it yields
  // no text block later.
  if (!core::json::truthy(content)) return "";
  return content;
}

Json user_blocks(const Json& blocks) {
  Json out = Json::array();
  for (const Json& block : blocks) {
    const std::string type = core::json::text(block, "type");
    if (type == "text") {
      out.push_back({{"type", "text"}, {"text", core::json::text(block, "text")}});
    } else if (type == "image_url") {
      const std::string url = core::json::text(member_or_null(block, "image_url"), "url");
      // Only inline base64 data can be converted; other image addresses are dropped from the
      // message.
      if (!text::starts_with(url, "data:") || !text::contains(url, ";base64,")) continue;
      // For "data:image/png;base64,AAAA" the first ';' is at 14, so 9 characters from index 5 give
      // "image/png"; the data is what follows the comma, "AAAA".
      const std::string media_type = url.substr(5, url.find(';') - 5);
      const std::string data = url.substr(url.find(',') + 1);
      out.push_back({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", media_type}, {"data", data}}}});
    }
    // Audio and images given by ordinary addresses have no form in this interface.
  }
  return out;
}

// The history normally carries arguments as JSON text, while this interface takes an object. Text
// that does not parse, or parses to something else such as "[1]", becomes an empty object, so the
// call itself stays in the history.
Json tool_input(const Json& function) {
  const Json& arguments = member_or_null(function, "arguments");
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto parsed = core::try_parse_json(arguments.get<std::string>());
    if (parsed && parsed->is_object()) return *parsed;
  }
  return Json::object();
}

Json assistant_blocks(const Json& content, const Json& tool_calls) {
  Json out = Json::array();
  // An empty text adds no block, leaving just the tool calls; otherwise the text comes before
  // them.
  if (content.is_string() ? !content.get<std::string>().empty() : core::json::truthy(content)) {
    out.push_back({{"type", "text"}, {"text", core::json::to_text(content)}});
  }
  for (const Json& call : tool_calls) {
    const Json& function = member_or_null(call, "function");
    // The call's id is passed on unchanged because the later tool_result names it in tool_use_id;
    // changing one side alone would break the pair.
    out.push_back({{"type", "tool_use"},
                   {"id", core::json::text(call, "id")},
                   {"name", core::json::text(function, "name")},
                   {"input", tool_input(function)}});
  }
  return out;
}

}  // namespace

// Two tool results in a row thus become one user message with two blocks, as the interface expects
// the results of parallel calls together. A plain string on either side prevents merging and
// starts a new message, even for the same role.
void append_message(Json& messages, const std::string& role, Json content) {
  if (!messages.empty()) {
    Json& last = messages.back();
    if (core::json::text(last, "role") == role && last["content"].is_array() && content.is_array()) {
      for (auto& block : content) last["content"].push_back(std::move(block));
      return;
    }
  }
  messages.push_back({{"role", role}, {"content", std::move(content)}});
}

Json build_request(const std::string& model, const Json& messages, const Json& tools) {
  std::vector<std::string> system_texts;
  Json converted = Json::array();
  for (const Json& message : messages) {
    const std::string role = core::json::text(message, "role");
    if (role == "system") {
      // System messages are collected from anywhere in the history, since the interface takes them
      // outside the message list; several are joined by line breaks in their original order.
      system_texts.push_back(core::json::text(message, "content"));
      continue;
    }
    if (role == "tool") {
      // There is no tool role in this interface: a result is a block in a user message.
      append_message(converted, "user",
                     Json::array({{{"type", "tool_result"},
                                   {"tool_use_id", core::json::text(message, "tool_call_id")},
                                   {"content", core::json::text(message, "content")}}}));
      continue;
    }
    Json content = content_of(message);
    const Json& tool_calls = member_or_null(message, "tool_calls");
    // Plain text content stays a string; only lists need their blocks rewritten.
    if (role == "user" && content.is_array()) {
      content = user_blocks(content);
    } else if (role == "assistant" && tool_calls.is_array() && !tool_calls.empty()) {
      content = assistant_blocks(content, tool_calls);
    }
    append_message(converted, role, std::move(content));
  }

  Json body = Json::object();
  body["model"] = model;
  body["system"] = text::join(system_texts, "\n");
  body["messages"] = std::move(converted);
  body["max_tokens"] = MAX_TOKENS;
  // The tools field is left out entirely when there are none.
  if (tools.is_array() && !tools.empty()) {
    Json converted_tools = Json::array();
    for (const Json& tool : tools) {
      const Json& function = member_or_null(tool, "function");
      const Json& parameters = member_or_null(function, "parameters");
      // A function without parameters still needs a schema, so it gets the bare object type.
      converted_tools.push_back(
          {{"name", core::json::text(function, "name")},
           {"description", core::json::text(function, "description")},
           {"input_schema", core::json::truthy(parameters) ? parameters : Json{{"type", "object"}}}});
    }
    body["tools"] = std::move(converted_tools);
  }
  return body;
}

Json convert_answer(const Json& answer) {
  if (!answer.is_object()) throw core::ModelError("模型返回格式不符合预期，请检查 API 地址和兼容协议。");
  const Json& content = member_or_null(answer, "content");
  // Null or missing content is accepted and gives an empty text without calls; any other non-list
  // is an error.
  if (!content.is_null() && !content.is_array())
    throw core::ModelError("模型返回格式不符合预期，请检查 API 地址和兼容协议。");

  std::vector<std::string> texts;
  Json calls = Json::array();
  if (content.is_array()) {
    for (const Json& block : content) {
      const std::string type = core::json::text(block, "type");
      if (type == "text") {
        texts.push_back(core::json::text(block, "text"));
      } else if (type == "tool_use") {
        const Json& input = member_or_null(block, "input");
        // Arguments go back to JSON text, the form tool_input parses when this message returns as
        // history. Blocks of types other than text and tool_use are skipped.
        calls.push_back({{"id", core::json::text(block, "id")},
                         {"type", "function"},
                         {"function",
                          {{"name", core::json::text(block, "name")},
                           {"arguments", core::dumps(input.is_null() ? Json::object() : input)}}}});
      }
    }
  }
  Json message = Json::object();
  message["content"] = text::join(texts, "\n");
  // Set only when there are calls, so its presence tells the caller that tools were requested.
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  return message;
}

}  // namespace anthropic

// Sends one non-streamed request and converts its answer. The abort check travels with the
// request, so it can end the wait for the service.
Json ProviderChatClient::anthropic_chat(const Json& messages, const Json& tools, const AbortCheck& abort) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint("/messages");
  request.headers = {{"Content-Type", "application/json"},
                     {"x-api-key", api_key},
                     {"anthropic-version", std::string(anthropic::API_VERSION)}};
  request.body = core::dumps(anthropic::build_request(model, messages, tools));
  wire::set_time_limit(request, timeout);
  request.abort_check = abort;
  request.reuse_connection = true;

  core::HttpResponse response = wire::send_chat(request, "无法连接 Anthropic 接口：");
  // The bytes are checked before the JSON parser sees them.
  wire::require_utf8(response.body);
  return anthropic::convert_answer(core::parse_json(response.body));
}

}  // namespace kivo::model
