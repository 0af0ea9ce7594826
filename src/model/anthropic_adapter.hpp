#pragma once
// Conversion between the chat-completions history and the Anthropic messages interface.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kivo::model::anthropic {

inline constexpr std::string_view API_VERSION = "2023-06-01";
inline constexpr int MAX_TOKENS = 8192;

// Adds a converted message; consecutive block lists of one role merge, texts never do.
void append_message(core::Json& messages, const std::string& role, core::Json content);

// The request body for `model` from the windowed history and the tool schemas.
core::Json build_request(const std::string& model, const core::Json& messages, const core::Json& tools);

// The assistant message (`content`, and `tool_calls` when there are any) from a messages answer.
// Throws core::ModelError when the answer is not an object.
core::Json convert_answer(const core::Json& answer);

}  // namespace kivo::model::anthropic
