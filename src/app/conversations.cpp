#include "app/conversations.hpp"
#include "app/application.hpp"
#include "core/json.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

using core::Json;

Json conversation_summary(const Json& session) {
  auto member = [&](const char* name) -> Json {
    const Json* value = core::json::find(session, name);
    return value ? *value : Json(nullptr);
  };
  Json summary = Json::object();
  summary["id"] = member("id");
  Json title = member("title");
  summary["title"] = title.is_null() ? Json(storage::DEFAULT_SESSION_TITLE) : title;
  summary["created_at"] = member("created_at");
  summary["updated_at"] = member("updated_at");
  return summary;
}

Json conversation_messages(const Json& session) {
  Json visible = Json::array();
  const Json* history = core::json::find(session, "history");
  if (!history || !history->is_array()) return visible;
  for (const Json& message : *history) {
    if (!message.is_object()) continue;
    std::string role = core::json::text(message, "role");
    if (role != "user" && role != "assistant") continue;
    const Json* content = core::json::find(message, "content");
    if (!content) continue;
    std::string text;
    if (content->is_string()) {
      text = content->get<std::string>();
    } else if (content->is_array()) {
      std::vector<std::string> pieces;
      for (const Json& block : *content) {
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
    if (text.empty()) continue;
    visible.push_back(Json{{"role", role}, {"content", text}});
  }
  return visible;
}

Json KivoApplication::session_summary(const Json& session) { return conversation_summary(session); }

Json KivoApplication::session_messages(const Json& session) { return conversation_messages(session); }

Json KivoApplication::list_sessions() { return Json{{"sessions", store()->list_sessions()}}; }

std::optional<Json> KivoApplication::session_detail(const std::string& session_id) {
  auto session = store()->get_session(session_id);
  if (!session) return std::nullopt;
  Json detail = conversation_summary(*session);
  detail["messages"] = conversation_messages(*session);
  return detail;
}

Json KivoApplication::create_session() { return conversation_summary(store()->create_session()); }

Json KivoApplication::delete_session(const std::string& session_id) {
  return Json{{"ok", store()->delete_session(session_id)}};
}

}  // namespace kivo::app
