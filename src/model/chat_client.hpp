#pragma once
// The one operation the agent loop needs from a model service.
#include <functional>

#include "core/json.hpp"

namespace kivo::model {

// Asked while a request waits for the service; true ends the request at once.
using AbortCheck = std::function<bool()>;

class ChatClient {
 public:
  virtual ~ChatClient() = default;
  // `messages`: the history in the chat-completions shape (never modified). `tools`: a JSON array of tool
  // schema objects, possibly empty. Returns the assistant's next message: an object with `content` (text or
  // null) and, when the model asked for tools, `tool_calls`. Throws kivo::core::ModelError. A request ended
  // by `abort` throws core::HttpFailure of kind Aborted.
  virtual core::Json chat(const core::Json& messages, const core::Json& tools, const AbortCheck& abort) = 0;
  core::Json chat(const core::Json& messages, const core::Json& tools) { return chat(messages, tools, {}); }
};

}  // namespace kivo::model
