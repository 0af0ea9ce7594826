/*
 * Runs one chat turn and sends its progress to the page as server-sent events. The 200 headers go
 * out first, so a later failure can only be reported as an event, not as a status. Everything
 * after them passes through one writer, which remembers a lost connection and throws to unwind the
 * running turn.
 */
#include "server/chat_stream.hpp"

#include "app/application.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "server/kivo_handler.hpp"

namespace kivo::server {

namespace {

// Raised by the event writer when the page has gone: the run stops at its next event, and nothing more
// is written.
class ConnectionGone : public core::IoError {
 public:
  ConnectionGone() : core::IoError("页面连接已断开") {}
};

}  // namespace

std::string format_event(const std::string& name, const core::Json& payload) {
  // The blank line ends the event, so the JSON has to stay on one line.
  return "event: " + name + "\ndata: " + core::dumps(payload) + "\n\n";
}

void chat_stream(app::KivoApplication& app, Connection& connection, const std::string& session_id,
                 const std::string& message, const core::Json& attachments, bool team_mode) {
  if (session_id.empty() || message.empty()) throw core::InvalidInput("必须提供对话和消息内容");

  core::Headers headers = {{"Server", SERVER_VERSION},
                           {"Date", http_date()},
                           {"Content-Type", "text/event-stream; charset=utf-8"},
                           {"Cache-Control", "no-cache"},
                           {"Connection", "keep-alive"}};
  for (auto& header : security_headers()) headers.push_back(std::move(header));
  log_request(connection.request(), 200);
  // A failed write does not return here: the first emit below sees the flag and throws before
  // run_chat starts.
  bool gone = !connection.write(build_response(200, headers, ""));

  auto emit = [&](const std::string& name, const core::Json& payload) {
    if (gone || !connection.write(format_event(name, payload))) {
      gone = true;
      throw ConnectionGone();
    }
  };
  auto fail = [&](const std::string& text) {
    if (gone) return;
    // This runs inside a catch handler, where the handlers beside it cannot catch a new
    // ConnectionGone, so it is swallowed here.
    try {
      emit("error", core::Json{{"error", text}});
      emit("done", core::Json{{"ok", false}});
    } catch (const ConnectionGone&) {
    }
  };
  try {
    emit("status", core::Json{{"message", "Kivo 正在思考"}});
    app.run_chat(session_id, message, attachments, emit, team_mode);
    emit("done", core::Json{{"ok", true}});
  } catch (const ConnectionGone&) {
  } catch (const core::HttpFailure& failure) {
    fail(failure.kind() == core::HttpFailure::Kind::Timeout ? "模型服务在规定时间内没有响应，请稍后重试"
                                                            : std::string("模型服务请求失败：") + failure.what());
  } catch (const std::exception& failure) {
    fail(failure.what());
  }
}

}  // namespace kivo::server
