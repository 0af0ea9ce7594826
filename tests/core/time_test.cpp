/*
 * Checks that ISO 8601 text and clock times convert into each other without loss, down to the
 * microsecond. Expected values are written as distances from one fixed instant, BASE, and the two
 * small helpers convert between microsecond counts and the clock's type. Offsets are given in
 * minutes; they change how an instant is written, not the instant itself.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::core {
namespace {

using namespace std::chrono;

SystemTime at_micros(long long micros) {
  return SystemTime(duration_cast<system_clock::duration>(microseconds(micros)));
}

long long micros_of(SystemTime t) { return duration_cast<microseconds>(t.time_since_epoch()).count(); }

constexpr long long BASE = 1767323045123456LL;  // 2026-01-02T03:04:05.123456+00:00

TEST(TimeFormat, LikePythonIsoformat) {
  EXPECT_EQ(format_iso(at_micros(BASE)), "2026-01-02T03:04:05.123456+00:00");
  // 330 minutes are 5:30 hours, so 03:04 UTC is written as 08:34.
  EXPECT_EQ(format_iso(at_micros(BASE), 330), "2026-01-02T08:34:05.123456+05:30");
  // Taking off 123456 microseconds leaves a whole second, and the fraction is then omitted
  // altogether. With 50 microseconds, below, it is padded to six digits.
  EXPECT_EQ(format_iso(at_micros(BASE - 123456), -180), "2026-01-02T00:04:05-03:00");
  EXPECT_EQ(format_iso(at_micros(0)), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_iso(at_micros(BASE - 123456 + 50)), "2026-01-02T03:04:05.000050+00:00");
}

TEST(TimeFormat, NowIsUtcWithOffset) {
  std::string now = now_iso();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  auto parsed = parse_iso(now);
  ASSERT_TRUE(parsed.has_value()) << now;
  // The clock moves on between the calls, so a few seconds of difference are allowed.
  EXPECT_LT(std::abs(duration_cast<seconds>(system_clock::now() - *parsed).count()), 5);
  EXPECT_LT(std::abs(unix_time() - duration<double>(system_clock::now().time_since_epoch()).count()), 5.0);
}

TEST(TimeParse, AcceptedForms) {
  struct Case {
    const char* text;
    long long micros;
    bool has_offset;
  } cases[] = {
      {"2026-01-02T03:04:05.123456+00:00", BASE, true},
      {"2026-01-02T03:04:05.123456Z", BASE, true},
      {"2026-01-02 03:04:05.123456", BASE, false},
      {"2026-01-02T08:34:05.123456+05:30", BASE, true},
      {"2026-01-02T08:34:05.123456+0530", BASE, true},
      {"2026-01-02T03:04:05.1234567+00:00", BASE, true},  // extra digits are cut
      {"2026-01-02T03:04:05,5", BASE - 123456 + 500000, false},
      {"2026-01-02T03:04", BASE - 5123456, false},
      {"2026-01-02T03", BASE - 245123456, false},
      {"2026-01-02T00:04:05-03:00", BASE - 123456, true},
      {"2026-01-02", BASE - 11045123456LL, false},
      {"20260102", BASE - 11045123456LL, false},
      {"2024-02-29T00:00:00Z", 1709164800000000LL, true},
  };
  // Missing parts count as zero: "T03:04" lies 5.123456 s before BASE, "T03" lies 4 min 5 s and
  // the fraction before it, and the bare date 3 h 4 min 5 s and the fraction, or 11045.123456 s.
  for (const auto& c : cases) {
    auto t = parse_iso(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(micros_of(*t), c.micros) << c.text;
    EXPECT_EQ(iso_has_offset(c.text), c.has_offset) << c.text;
  }
}

TEST(TimeParse, AssumedOffsetAppliesOnlyWithoutOne) {
  // Without an offset in the text, 08:34:05 is read as 330 minutes ahead of UTC and becomes
  // 03:04:05. In the next line the written Z takes precedence over the 330.
  EXPECT_EQ(micros_of(*parse_iso("2026-01-02T08:34:05.123456", 330)), BASE);
  EXPECT_EQ(micros_of(*parse_iso("2026-01-02T03:04:05.123456Z", 330)), BASE);
}

TEST(TimeParse, Rejections) {
  const char* cases[] = {
      "2026-02-30",
      "2025-02-29",
      "2026-13-01",
      "2026-00-10",
      "2026-01-32",
      "2026-1-02",
      "2026-01-02T",
      "2026-01-02T24:00",
      "2026-01-02T03:60",
      "2026-01-02T03:04:60",
      "2026-01-02T03:04:05.",
      "2026-01-02T03:04:05z",
      "2026-01-02T03:04:05+24:00",
      "2026-01-02T03:04:05+00:00Z",
      "2026-01-02T03:04 ",
      "",
      "yesterday",
      "2026-01-02X03:04",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_iso(text).has_value()) << text;
    // Text that cannot be parsed has no offset either, even when it ends in something like
    // "+00:00Z".
    EXPECT_FALSE(iso_has_offset(text)) << text;
  }
}

// The clock holds nanoseconds in 64 bits: dates outside about 1678..2261 were wrapped into another time.
TEST(TimeParse, DatesBeyondTheClockAreRefused) {
  for (const char* text :
       {"9999-12-31T23:59:59+00:00", "0001-01-01", "2262-04-12", "1677-09-21T00:00:00Z", "88001001"}) {
    EXPECT_FALSE(parse_iso(text).has_value()) << text;
  }
  // Dates just inside the range must still work. Formatting them again would reveal a wrapped
  // value that parsing alone could hide.
  for (const char* text : {"2261-12-31T23:59:59+00:00", "1678-01-01T00:00:00+00:00"}) {
    auto parsed = parse_iso(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(format_iso(*parsed), text);
  }
}

TEST(TimeParse, RoundTripsFormat) {
  for (long long micros : {BASE, BASE - 123456, 0LL, 951782400000001LL}) {
    // The same instant is written in three zones and must come back identical, so parsing has to
    // undo the offset exactly, including a negative one that can move the date to the previous
    // day.
    for (int offset : {0, 330, -480}) {
      std::string text = format_iso(at_micros(micros), offset);
      auto back = parse_iso(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(micros_of(*back), micros) << text;
    }
  }
}

}  // namespace
}  // namespace kivo::core
