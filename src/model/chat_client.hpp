#pragma once
// The one operation the agent loop needs from a model service.
#include "core/json.hpp"

namespace kivo::model {

class ChatClient {
 public:
  virtual ~ChatClient() = default;
  // `messages`: the history in the chat-completions shape (never modified). `tools`: a JSON array of tool
  // schema objects, possibly empty. Returns the assistant's next message: an object with `content` (text or
  // null) and, when the model asked for tools, `tool_calls`. Throws kivo::core::ModelError.
  virtual core::Json chat(const core::Json& messages, const core::Json& tools) = 0;
};

}  // namespace kivo::model
