#pragma once
// A summary of a session file without building its history: the listing reads every session, and
// histories carry attachments inline, so the history is only validated, never materialised.
#include <string_view>

#include "core/json.hpp"

namespace kivo::storage {

// The listing item of a session record, or a discarded value when the value is not a session record
// (not an object, or no non-empty text `id`). The legacy title "New conversation" reads as "新对话".
core::Json summarize_session(const core::Json& record);
// Whether a parsed file counts as a session record at all.
bool is_session_record(const core::Json& value);

enum class ScanOutcome {
  Summary,     // the bytes are valid JSON and a session record; `summary` holds its listing item
  NotSession,  // whatever the bytes are, they are not a session record
  Unsure,      // the scanner cannot decide; parse the whole text instead
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::Unsure;
  core::Json summary;
};

// Validates the whole text and extracts only the members a summary needs. Never accepts text the full
// parser would refuse; anything unusual (a byte-order mark, exponents, huge numbers, a syntax error)
// comes back as unsure.
ScanResult scan_session_summary(std::string_view bytes);

// The summary of a session file's bytes, scanning first and parsing fully only when unsure.
// A discarded value when the file is not a readable session record.
core::Json summarize_session_bytes(std::string_view bytes);

}  // namespace kivo::storage
