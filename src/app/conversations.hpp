#pragma once
// What the page is shown of a stored conversation.
#include "core/json.hpp"

namespace kivo::app {

// `id`, `title` (the default title when it has none), `created_at` and `updated_at`.
core::Json conversation_summary(const core::Json& session);
// The user's and the assistant's messages as text; attachments as their marks, tool messages left out.
core::Json conversation_messages(const core::Json& session);
// What the agent did, in order: the visible messages as `{"type": "message", "role", "content"}`, and after
// an assistant message each of its tool calls as `{"type": "tool", "id", "name", "arguments", "ok",
// "result"}`, the result being the stored tool message read back (null while the call has none).
core::Json conversation_activity(const core::Json& session);

}  // namespace kivo::app
