#pragma once
// Due times of scheduled tasks: the ISO 8601 forms a task may be given in, and the repeat grid.
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace kivo::app {

struct DueTime {
  core::SystemTime time;
  int offset_minutes = 0;  // the text's own offset; 0 for UTC and for a text without one
};

// "Z" counts as "+00:00"; a date alone is midnight; any single character may separate date and time;
// a time without an offset is UTC. nullopt when the text is not such a time.
std::optional<DueTime> parse_due_time(std::string_view text);

// The due time of `next_run_at` when it is not later than `now`; nullopt when it is later or invalid.
std::optional<DueTime> due_at(std::string_view next_run_at, core::SystemTime now);

// The step of a repeat rule ("hourly", "daily", "weekly"); nullopt for "none" and anything else.
std::optional<std::chrono::seconds> repeat_step(std::string_view repeat);

// Adds `step` to `due` until the result is later than `now` (at least once).
core::SystemTime next_slot(core::SystemTime due, std::chrono::seconds step, core::SystemTime now);

}  // namespace kivo::app
