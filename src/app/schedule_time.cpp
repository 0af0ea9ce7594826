/*
 * Reads a task's due-time text into an instant plus the offset the text carries, tells whether
 * that instant has come, and moves a repeating task along its grid. due_at goes through
 * parse_due_time, so unreadable text and a later time both end in nullopt. No function keeps state
 * or reads the clock: the caller passes `now`.
 */
#include "app/schedule_time.hpp"

#include "core/text.hpp"

namespace kivo::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_extended_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

// The byte length of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::optional<DueTime> parse_due_time(std::string_view given) {
  std::string text = core::text::replace_all(given, "Z", "+00:00");
  // Whatever single character stands between the date and the time reads as "T".
  if (text.size() > 10 && starts_with_extended_date(text)) {
    size_t length = sequence_length(static_cast<unsigned char>(text[10]));
    if (10 + length > text.size()) return std::nullopt;
    text.replace(10, length, "T");
  }
  auto time = core::parse_iso(text, 0);
  if (!time) return std::nullopt;
  DueTime due{*time, 0};
  if (core::iso_has_offset(text)) {
    // The date's own hyphens sit at 4 and 7, so only a sign past index 10 can open the offset.
    size_t sign = text.find_last_of("+-");
    if (sign != std::string::npos && sign > 10) {
      // The same clock reading taken as UTC, minus the real instant, is the offset: 08:00+08:00 is
      // 00:00 UTC, so 480 minutes.
      if (auto local = core::parse_iso(std::string_view(text).substr(0, sign), 0)) {
        due.offset_minutes = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(*local - *time).count());
      }
    }
  }
  return due;
}

std::optional<DueTime> due_at(std::string_view next_run_at, core::SystemTime now) {
  auto due = parse_due_time(next_run_at);
  if (!due || due->time > now) return std::nullopt;
  return due;
}

std::optional<std::chrono::seconds> repeat_step(std::string_view repeat) {
  if (repeat == "hourly") return std::chrono::hours(1);
  if (repeat == "daily") return std::chrono::hours(24);
  if (repeat == "weekly") return std::chrono::hours(24 * 7);
  return std::nullopt;
}

core::SystemTime next_slot(core::SystemTime due, std::chrono::seconds step, core::SystemTime now) {
  if (due > now) return due + step;
  auto behind = now - due;
  // Due 10:00, hourly, now 12:30: 2 whole steps plus 1 gives 13:00. `step` must not be zero.
  auto steps = behind / step + 1;  // whole steps to pass `now`, computed at once for long pauses
  return due + steps * step;
}

}  // namespace kivo::app
