#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "server/http_server.hpp"

namespace kivo::server {

// Reads the request body as a JSON object by the frame's rules (Content-Length, size limit, UTF-8, JSON,
// object). Throws core::InvalidInput with the message for the page.
core::Json read_json_body(Connection& connection);

// Python's UTF-8 decoder message for the first malformed sequence, or nullopt for valid UTF-8.
std::optional<std::string> utf8_decode_error(std::string_view bytes);

}  // namespace kivo::server
