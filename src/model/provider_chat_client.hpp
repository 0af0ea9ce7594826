#pragma once
// The client of model services: chat completions (OpenAI and Azure), the Anthropic messages interface and
// the providers' model listings.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "model/chat_client.hpp"
#include "model/protocol.hpp"

namespace kivo::model {

// A listed model: `id` goes into the settings, `name` is shown.
struct ModelEntry {
  std::string id;
  std::string name;
  bool operator==(const ModelEntry&) const = default;
};

class ProviderChatClient : public ChatClient {
 public:
  ProviderChatClient(std::string base_url, std::string api_key, std::string model, Protocol protocol = Protocol::OpenAI,
                     int timeout = 180);

  std::string base_url;  // trailing slashes are ignored when paths are appended
  std::string api_key;   // empty: no authentication header on the openai and azure paths
  std::string model;
  Protocol protocol;
  int timeout;  // whole seconds for a chat request

  // Returns the assistant's next message. Throws core::ModelError (and lets a time-out after sending, an
  // abort, or an answer that is not UTF-8, through as it is).
  using ChatClient::chat;
  core::Json chat(const core::Json& messages, const core::Json& tools, const AbortCheck& abort) override;

  // The request window: the first system message plus the newest whole user turns that fit the budgets.
  static core::Json prepare_messages(const core::Json& messages, size_t max_chars = 120000, size_t max_messages = 160);

  // The messages interface, converted both ways. Called by chat() with the windowed history.
  core::Json anthropic_chat(const core::Json& messages, const core::Json& tools, const AbortCheck& abort = {});

  // Every model the provider lists (following its pages), sorted by name then id, case-folded.
  std::vector<ModelEntry> list_models();
  // The same as a JSON list of {"id", "name"} objects, as the discovery route answers it.
  core::Json list_models_json();

  // The address of the page after `current`, or "" when the answer names none.
  static std::string next_models_page(const std::string& current, const core::Json& payload);

 private:
  std::string endpoint(std::string_view path) const;
};

// The assistant message of a chat-completions answer body (the first choice's `message` object). Throws
// core::InvalidInput when the body is not UTF-8 and core::ModelError when it is not such an answer.
core::Json read_chat_answer(std::string_view body);

// Reads the page at `current` of a model listing into `entries` (ids already in `seen_ids` are skipped, at
// most `max_entries` kept) and returns the address of the next page, "" when the listing ends there.
// Throws core::InvalidInput / core::ModelError for a page that cannot be read.
std::string read_models_page(std::string_view body, const std::string& current, std::vector<ModelEntry>& entries,
                             std::set<std::string>& seen_ids, size_t max_entries);

// Turns an HTTP failure into the fixed Chinese message for the user; `detail` (the provider's body) is only
// searched, never shown, since some providers echo part of the key in it.
std::string friendly_http_error(int status, std::string_view detail, std::string_view action = "调用模型");

}  // namespace kivo::model
