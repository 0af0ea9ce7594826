/*
 * Derives display forms from stored conversation JSON: a summary, the list of visible messages,
 * and an activity list in which tool calls are joined with their results. These functions read the
 * session they are given and leave it unchanged. The KivoApplication methods fetch sessions from
 * the store and wrap what the functions return. Tool messages never appear as messages; they reach
 * the output only as the result of the call they answer.
 */
#include "app/conversations.hpp"

#include <map>

#include "app/application.hpp"
#include "core/json.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

using core::Json;

Json conversation_summary(const Json& session) {
  // A missing member becomes null, so the summary has the same keys for any session.
  auto member = [&](const char* name) -> Json {
    const Json* value = core::json::find(session, name);
    return value ? *value : Json(nullptr);
  };
  Json summary = Json::object();
  summary["id"] = member("id");
  Json title = member("title");
  // Only a missing or null title gets the default; an empty string is kept.
  summary["title"] = title.is_null() ? Json(storage::DEFAULT_SESSION_TITLE) : title;
  summary["created_at"] = member("created_at");
  summary["updated_at"] = member("updated_at");
  return summary;
}

namespace {

// The text a user or assistant message shows; empty when it shows none.
std::string visible_text(const Json& message) {
  const Json* content = core::json::find(message, "content");
  if (!content) return "";
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    std::vector<std::string> pieces;
    for (const Json& block : *content) {
      // Other block types are skipped. A text block "hi" followed by an image gives "hi", a line
      // break and 【图片附件】, so a message with only attachments still shows something.
      std::string type = core::json::text(block, "type");
      if (type == "text") {
        std::string piece = core::json::text(block, "text");
        if (!piece.empty()) pieces.push_back(piece);
      } else if (type == "image_url") {
        pieces.push_back("【图片附件】");
      } else if (type == "input_audio") {
        pieces.push_back("【语音附件】");
      }
    }
    for (size_t i = 0; i < pieces.size(); ++i) text += (i ? "\n" : "") + pieces[i];
  }
  return text;
}

// A stored text that should hold JSON (tool arguments, tool results), read back; the text itself when it
// does not parse (a model may send broken arguments).
Json parsed_or_text(const Json& value) {
  if (!value.is_string()) return value;
  // The last argument turns off exceptions: bad JSON comes back as a discarded value, tested on
  // the next line.
  Json parsed = Json::parse(value.get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? value : parsed;
}

bool visible_role(const std::string& role) { return role == "user" || role == "assistant"; }

}  // namespace

Json conversation_messages(const Json& session) {
  Json visible = Json::array();
  const Json* history = core::json::find(session, "history");
  if (!history || !history->is_array()) return visible;
  for (const Json& message : *history) {
    if (!message.is_object()) continue;
    std::string role = core::json::text(message, "role");
    if (!visible_role(role)) continue;
    std::string text = visible_text(message);
    // An assistant message that only calls tools usually has no text, and would otherwise show as
    // an empty entry.
    if (text.empty()) continue;
    visible.push_back(Json{{"role", role}, {"content", text}});
  }
  return visible;
}

Json conversation_activity(const Json& session) {
  Json items = Json::array();
  const Json* history = core::json::find(session, "history");
  if (!history || !history->is_array()) return items;
  // Filled in a pass of its own before any call is listed, so a call finds its result wherever it
  // stands in the history. If an id occurs twice, the later result wins.
  std::map<std::string, Json> results;  // tool call id → its stored result
  for (const Json& message : *history) {
    if (message.is_object() && core::json::text(message, "role") == "tool") {
      const Json* content = core::json::find(message, "content");
      results[core::json::text(message, "tool_call_id")] = content ? parsed_or_text(*content) : Json(nullptr);
    }
  }
  for (const Json& message : *history) {
    if (!message.is_object()) continue;
    std::string role = core::json::text(message, "role");
    if (!visible_role(role)) continue;
    std::string text = visible_text(message);
    // The message's own text goes in ahead of the calls it made, which keeps the order of the
    // conversation.
    if (!text.empty()) items.push_back(Json{{"type", "message"}, {"role", role}, {"content", text}});
    const Json* calls = core::json::find(message, "tool_calls");
    if (role != "assistant" || !calls || !calls->is_array()) continue;
    for (const Json& call : *calls) {
      if (!call.is_object()) continue;
      const Json* function = core::json::find(call, "function");
      Json item = Json::object();
      item["type"] = "tool";
      item["id"] = core::json::text(call, "id");
      item["name"] = function ? core::json::text(*function, "name") : "";
      const Json* arguments = function ? core::json::find(*function, "arguments") : nullptr;
      Json args = arguments ? parsed_or_text(*arguments) : Json::object();
      // Arguments are an object in every item: broken text, which parsed_or_text hands back as a
      // string, and valid JSON such as [1] both become {}.
      item["arguments"] = args.is_object() ? args : Json::object();
      auto found = results.find(item["id"].get<std::string>());
      // A null result marks a call with no stored answer; its "ok" is false as well, so the null
      // is what sets it apart from a call that failed with an error.
      Json result = found == results.end() ? Json(nullptr) : found->second;
      const Json* ok = result.is_object() ? core::json::find(result, "ok") : nullptr;
      // Only a boolean true counts. A result of {"ok": 1}, or one that is plain text, gives false.
      item["ok"] = ok && ok->is_boolean() && ok->get<bool>();
      // `ok` points into `result`, so the move has to come after it has been read.
      item["result"] = std::move(result);
      items.push_back(std::move(item));
    }
  }
  return items;
}

Json KivoApplication::session_summary(const Json& session) { return conversation_summary(session); }

Json KivoApplication::session_messages(const Json& session) { return conversation_messages(session); }

Json KivoApplication::list_sessions() { return Json{{"sessions", store()->list_sessions()}}; }

std::optional<Json> KivoApplication::session_detail(const std::string& session_id) {
  auto session = store()->get_session(session_id);
  // An unknown id gives nullopt, which keeps it distinct from a conversation that exists but has
  // no messages.
  if (!session) return std::nullopt;
  Json detail = conversation_summary(*session);
  detail["messages"] = conversation_messages(*session);
  return detail;
}

std::optional<Json> KivoApplication::session_activity(const std::string& session_id) {
  auto session = store()->get_session(session_id);
  if (!session) return std::nullopt;
  // Unlike session_detail, this returns the id that was asked for, not the one stored in the
  // session, and leaves out the title and times.
  return Json{{"id", session_id}, {"items", conversation_activity(*session)}};
}

// The new session is returned as a summary, in the same shape session_detail starts from.
Json KivoApplication::create_session() { return conversation_summary(store()->create_session()); }

Json KivoApplication::delete_session(const std::string& session_id) {
  return Json{{"ok", store()->delete_session(session_id)}};
}

}  // namespace kivo::app
