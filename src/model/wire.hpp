#pragma once
// Small pieces shared by the request paths of the model client.
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace kivo::model::wire {

// Total limit `seconds`; the connect phase gets the same limit when it is shorter than the default.
void set_time_limit(core::HttpRequest& request, int seconds);

// True for failures before anything was sent (name resolution, refusal, TLS, connect time-out).
bool is_connect_failure(const core::HttpFailure& failure);

// Sends a chat request. A failure to connect becomes a ModelError of `connect_message` followed by the
// network layer's reason; an error status becomes its fixed message (the provider's body is never shown).
core::HttpResponse send_chat(const core::HttpRequest& request, const std::string& connect_message);

// Throws core::InvalidInput when a provider's answer is not UTF-8 text.
void require_utf8(std::string_view body);

}  // namespace kivo::model::wire
