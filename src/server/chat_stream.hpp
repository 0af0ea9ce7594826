#pragma once
#include <string>

#include "core/json.hpp"
#include "server/http_server.hpp"

namespace kivo::app {
class KivoApplication;
}

namespace kivo::server {

// Writes the whole event stream of one chat turn on `connection`. Throws core::InvalidInput before
// anything is written when the conversation id or the message is empty.
void chat_stream(app::KivoApplication& app, Connection& connection, const std::string& session_id,
                 const std::string& message, const core::Json& attachments, bool team_mode = false);

// One event in the stream's wire form: "event: <name>\ndata: <json>\n\n".
std::string format_event(const std::string& name, const core::Json& payload);

}  // namespace kivo::server
