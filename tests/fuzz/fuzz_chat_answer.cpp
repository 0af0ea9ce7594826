// The chat-completions answer reader, and the next request built from the history that answer joins.
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "model/provider_chat_client.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::Json message;
  try {
    message = model::read_chat_answer(fuzz::as_text(data, size));
  } catch (const core::ModelError&) {
    // Refusing a malformed answer is fine; only accepted ones go on to the history.
    return 0;
  } catch (const core::InvalidInput&) {
    return 0;
  }
  KIVO_FUZZ_CHECK(message.is_object());
  message["role"] = "assistant";
  // The answer sits between two user turns, as it would when a conversation continues.
  core::Json history = core::Json::array(
      {core::Json{{"role", "user"}, {"content", "你好"}}, message, core::Json{{"role", "user"}, {"content", "继续"}}});
  // Runs outside the try block, so an accepted answer that makes the preparation throw is reported
  // as a failure.
  core::Json window = model::ProviderChatClient::prepare_messages(history, 4000, 16);
  KIVO_FUZZ_CHECK(window.is_array());
  (void)core::dumps(window, {.ensure_ascii = true});
  return 0;
}
