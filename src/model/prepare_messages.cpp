// The request window. The stored history is never touched: turns are chosen by pointer, and only the
// chosen messages are copied, so a long history costs little more than its newest turns.
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"

namespace kivo::model {

namespace {

std::string role_of(const core::Json& message) { return core::json::text(message, "role"); }

// Characters of a turn as a compact JSON array of its messages, written without building the array.
size_t turn_size(const std::vector<const core::Json*>& turn) {
  size_t size = 2 + (turn.empty() ? 0 : turn.size() - 1);  // brackets and commas
  for (const core::Json* message : turn) {
    size += core::text::length(core::dumps(*message, {.ensure_ascii = false, .compact = true}));
  }
  return size;
}

}  // namespace

core::Json ProviderChatClient::prepare_messages(const core::Json& messages, size_t max_chars, size_t max_messages) {
  core::Json result = core::Json::array();
  if (!messages.is_array() || messages.empty()) return result;

  const core::Json* system = nullptr;
  std::vector<std::vector<const core::Json*>> turns;
  for (const core::Json& message : messages) {
    const std::string role = role_of(message);
    if (role == "system") {
      if (!system) system = &message;
      continue;
    }
    if (role == "user" || turns.empty()) turns.emplace_back();
    turns.back().push_back(&message);
  }

  size_t chars_used = system ? core::text::length(core::dumps(*system)) : 0;
  size_t messages_used = system ? 1 : 0;
  size_t first_selected = turns.size();
  for (size_t i = turns.size(); i-- > 0;) {
    const auto& turn = turns[i];
    const size_t size = turn_size(turn);
    const bool overflows = chars_used + size > max_chars || messages_used + turn.size() > max_messages;
    if (first_selected != turns.size() && overflows) break;
    first_selected = i;
    chars_used += size;
    messages_used += turn.size();
  }

  std::vector<const core::Json*> window;
  for (size_t i = first_selected; i < turns.size(); ++i) window.insert(window.end(), turns[i].begin(), turns[i].end());
  size_t start = 0;
  while (start < window.size()) {
    const std::string role = role_of(*window[start]);
    if (role != "tool" && role != "assistant") break;
    ++start;
  }

  if (system) result.push_back(*system);
  for (size_t i = start; i < window.size(); ++i) result.push_back(*window[i]);
  return result;
}

}  // namespace kivo::model
