#pragma once
// UTC timestamps as ISO 8601 text with an offset ("2026-01-02T03:04:05.123456+00:00").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core {

using SystemTime = std::chrono::system_clock::time_point;

// Now in UTC with microseconds and "+00:00" (Python's datetime.now(timezone.utc).isoformat()).
std::string now_iso();
// Formats like Python's isoformat(): microseconds are left out when they are zero.
std::string format_iso(SystemTime t, int offset_minutes = 0);
// Parses the forms Python's datetime.fromisoformat accepts for dates with times: "YYYY-MM-DD",
// "YYYY-MM-DDTHH:MM[:SS[.ffffff]]" with an optional "Z" or ±HH:MM[:SS] offset, T or blank between.
// A text without an offset is read as `assume_offset_minutes` (UTC by default).
std::optional<SystemTime> parse_iso(std::string_view text, int assume_offset_minutes = 0);
// Whether the text carries an explicit offset (or Z).
bool iso_has_offset(std::string_view text);

// Seconds since the epoch as a double (Python's time.time()).
double unix_time();

}  // namespace kivo::core
