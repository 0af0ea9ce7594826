#pragma once
// The diagnostics report: a few facts about the installation and the recent failures, with secrets,
// personal paths and e-mail addresses removed from the messages. Built only when the user asks.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "diagnostics/error_ring.hpp"

namespace kivo::diagnostics {

inline constexpr size_t REPORTED_ERRORS = 30;

// The first 2000 characters of `text` with the six redaction rules applied in order.
std::string redact(std::string_view text);

// `settings` is a settings record (the public fields are read as they are).
core::Json build_report(const core::Json& settings, const std::string& server_url, size_t session_count,
                        size_t skill_count, const std::vector<ErrorEntry>& recent_errors);

}  // namespace kivo::diagnostics
