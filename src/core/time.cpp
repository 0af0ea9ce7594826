/*
 * Converts between clock time points and ISO 8601 text. Parsing moves one cursor over the text,
 * through the date, an optional clock and an optional offset, then subtracts the offset from the
 * local time to reach UTC. Formatting goes the other way: it adds the offset first and splits the
 * result into date and clock fields. parse_iso and iso_has_offset share one parser, so a text that
 * yields no time also reports no offset. Nothing is kept between calls.
 */
#include "core/time.hpp"

#include <cstdio>

namespace kivo::core {

namespace {

using namespace std::chrono;

struct Parsed {
  SystemTime time;
  // Tells an offset written in the text from the assumed one; the time alone no longer shows the
  // difference.
  bool has_offset = false;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly `count` ASCII digits.
  bool digits(int count, int& value) {
    // pos_ never passes the size, so the subtraction cannot wrap. On failure the cursor stays
    // where it was, though `value` may already have been overwritten.
    if (text_.size() - pos_ < static_cast<size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(count);
    return true;
  }
  bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
  // A fraction after '.' or ',': one or more digits, kept to microseconds (extra digits are cut).
  bool fraction(int& micros) {
    if (!accept('.') && !accept(',')) {
      micros = 0;
      return true;
    }
    if (!is_digit()) return false;
    micros = 0;
    int count = 0;
    while (is_digit()) {
      // Digits after the sixth are still consumed, so that whatever follows the fraction can be
      // read: ".1234567" gives 123456.
      if (count < 6) micros = micros * 10 + (peek() - '0');
      ++count;
      ++pos_;
    }
    // Scales a short fraction up to microseconds: ".5" reads 5 and is multiplied by ten five
    // times, giving 500000.
    for (; count < 6; ++count) micros *= 10;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// HH[:MM[:SS[.f]]] or the basic HH[MM[SS[.f]]]; fields not given are zero.
bool read_clock(Reader& r, int& hour, int& minute, int& second, int& micros) {
  // Set up front because each early return below leaves the remaining fields at zero.
  minute = second = micros = 0;
  if (!r.digits(2, hour)) return false;
  bool extended = r.peek() == ':';
  // Without a further separator (extended) or digit (basic) the clock ends here successfully, and
  // the caller judges the rest. In "09:30+02:00" the '+' stops the reading after the minutes.
  if (extended ? !r.accept(':') : !r.is_digit()) return true;
  if (!r.digits(2, minute)) return false;
  if (extended ? !r.accept(':') : !r.is_digit()) return true;
  if (!r.digits(2, second)) return false;
  return r.fraction(micros);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table.
int days_in_month(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

std::optional<Parsed> parse(std::string_view text, int assume_offset_minutes) {
  Reader r(text);
  int year, month, day;
  if (!r.digits(4, year)) return std::nullopt;
  // The first dash fixes the style: "2026-01-02" and "20260102" both pass, while "2026-0102" fails
  // for want of the second dash.
  bool extended = r.accept('-');
  if (!r.digits(2, month)) return std::nullopt;
  if (extended && !r.accept('-')) return std::nullopt;
  if (!r.digits(2, day)) return std::nullopt;
  // The month range is tested before days_in_month is called, which would otherwise read outside
  // its table.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

  int hour = 0, minute = 0, second = 0, micros = 0;
  Parsed result;
  long long offset_micros = static_cast<long long>(assume_offset_minutes) * 60'000'000;
  if (!r.done()) {
    if (!r.accept('T') && !r.accept(' ')) return std::nullopt;
    if (!read_clock(r, hour, minute, second, micros)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (r.accept('Z')) {
      result.has_offset = true;
      offset_micros = 0;
    } else if (r.peek() == '+' || r.peek() == '-') {
      bool negative = r.peek() == '-';
      r.accept(r.peek());
      int oh, om, os, of;
      if (!read_clock(r, oh, om, os, of)) return std::nullopt;
      if (om > 59 || os > 59) return std::nullopt;
      // "+05:30" gives 19800 seconds, or 19,800,000,000 microseconds, hence the 64-bit arithmetic.
      // The hours have no check of their own because the limit on the total rejects 24 and above.
      long long total = ((oh * 60LL + om) * 60 + os) * 1'000'000 + of;
      if (total >= 24LL * 3600 * 1'000'000) return std::nullopt;
      result.has_offset = true;
      offset_micros = negative ? -total : total;
    }
    if (!r.done()) return std::nullopt;
  }
  sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                 std::chrono::day{static_cast<unsigned>(day)}};
  auto local = date + hours{hour} + minutes{minute} + seconds{second} + microseconds{micros};
  // 12:00 at +02:00 becomes 10:00 UTC. The bounds below are converted to microseconds, since
  // comparing with nanosecond values would first convert the instant to nanoseconds and overflow
  // for a far date.
  const auto instant = local - microseconds{offset_micros};
  // The clock counts nanoseconds in 64 bits (about 1678 to 2261): a date beyond that has no time point.
  if (instant < time_point_cast<microseconds>(system_clock::time_point::min()) ||
      instant > time_point_cast<microseconds>(system_clock::time_point::max())) {
    return std::nullopt;
  }
  result.time = time_point_cast<system_clock::duration>(instant);
  return result;
}

}  // namespace

std::string format_iso(SystemTime t, int offset_minutes) {
  auto local = time_point_cast<microseconds>(t) + minutes{offset_minutes};
  // Rounds down, not towards zero, so that the time within the day is never negative before 1970:
  // one second before the epoch is 1969-12-31 with 86399 seconds, printed as 23:59:59.
  auto day_point = floor<days>(local);
  year_month_day date{day_point};
  auto in_day = local - day_point;
  long long micros_of_day = duration_cast<microseconds>(in_day).count();
  long long secs = micros_of_day / 1'000'000;
  long long micros = micros_of_day % 1'000'000;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), secs / 3600,
                        (secs / 60) % 60, secs % 60);
  std::string out(buffer, static_cast<size_t>(n));
  if (micros != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06lld", micros);
    out += buffer;
  }
  // The sign is printed separately, so hours and minutes are taken from the absolute value: -330
  // becomes "-05:30".
  int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  out += buffer;
  return out;
}

std::string now_iso() { return format_iso(system_clock::now()); }

std::optional<SystemTime> parse_iso(std::string_view text, int assume_offset_minutes) {
  auto parsed = parse(text, assume_offset_minutes);
  if (!parsed) return std::nullopt;
  return parsed->time;
}

bool iso_has_offset(std::string_view text) {
  auto parsed = parse(text, 0);
  return parsed && parsed->has_offset;
}

double unix_time() { return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count(); }

}  // namespace kivo::core
