// The Anthropic messages answer converter, and the next request converted back from the history that
// answer joins.
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "model/anthropic_adapter.hpp"
#include "model/wire.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  core::Json message;
  try {
    // Bytes that are not UTF-8 are refused before the JSON parser sees them.
    model::wire::require_utf8(body);
    message = model::anthropic::convert_answer(core::parse_json(body));
  } catch (const core::ModelError&) {
    // A refusal is an expected outcome; any other exception type escapes and counts as a finding.
    return 0;
  } catch (const core::InvalidInput&) {
    return 0;
  }
  KIVO_FUZZ_CHECK(message.is_object() && message["content"].is_string());
  message["role"] = "assistant";
  core::Json history = core::Json::array({core::Json{{"role", "user"}, {"content", "你好"}}, message});
  if (const core::Json* calls = core::json::find(message, "tool_calls")) {
    for (const core::Json& call : *calls) {
      // Each tool call gets a result carrying its id, so the history handed to build_request has
      // no unanswered call.
      history.push_back({{"role", "tool"}, {"tool_call_id", call["id"]}, {"content", "好"}});
    }
  }
  core::Json request = model::anthropic::build_request("claude", history, core::Json::array());
  // Whatever the converter accepted must also convert back without throwing, since no handler
  // surrounds this part.
  KIVO_FUZZ_CHECK(request.is_object());
  (void)core::dumps(request);
  return 0;
}
