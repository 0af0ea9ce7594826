#pragma once
// Small pieces shared by the request paths of the model client.
#include <string_view>

#include "core/http_client.hpp"

namespace kivo::model::wire {

// Total limit `seconds`; the connect phase gets the same limit when it is shorter than the default.
void set_time_limit(core::HttpRequest& request, int seconds);

// True for failures before anything was sent (name resolution, refusal, TLS, connect time-out).
bool is_connect_failure(const core::HttpFailure& failure);

// Throws core::InvalidInput when a provider's answer is not UTF-8 text.
void require_utf8(std::string_view body);

}  // namespace kivo::model::wire
