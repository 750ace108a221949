// The time of a trace line: which texts are times, the count each one gives,
// why every other text is refused, and writing as the exact inverse of
// reading over the whole 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QRBTrace/QRBTraceTime.h"

namespace {

using QRB::formatTraceTime;
using QRB::parseTraceTime;

// The earliest count is the hard end for arithmetic: its text ends in 43.145224192, so its whole
// seconds round down to -9223372037. That number times 1000000000 is already below the 64-bit
// range, and only adding the fraction 145224192 brings it back inside.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Each row is checked in both directions from one table. The written form differs from the text
// read when the fraction is short or absent: ".12345" counts as 123450000 nanoseconds and is
// written ".123450000". Times before 1970 still carry a fraction that runs forward, so -1 is
// 23:59:59.999999999 of the day before.
TEST(TraceTime, AcceptedTimesGiveTheirCountAndWriteBackWithNineDigits) {
  const struct {
    const char* text;
    std::int64_t nanoseconds;
    const char* written;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, "1970-01-01T00:00:00.000000000Z"},
      {"1970-01-01T00:00:00.000000001Z", 1, "1970-01-01T00:00:00.000000001Z"},
      {"1969-12-31T23:59:59.999999999Z", -1, "1969-12-31T23:59:59.999999999Z"},
      {"2026-12-25T23:51:07.123456789Z", 1798242667123456789, "2026-12-25T23:51:07.123456789Z"},
      {"2026-12-25T23:51:07Z", 1798242667000000000, "2026-12-25T23:51:07.000000000Z"},
      {"2026-12-25T23:51:07.1Z", 1798242667100000000, "2026-12-25T23:51:07.100000000Z"},
      {"2026-12-25T23:51:07.12345Z", 1798242667123450000, "2026-12-25T23:51:07.123450000Z"},
      {"2026-04-30T00:00:00.000001Z", 1777507200000001000, "2026-04-30T00:00:00.000001000Z"},
      {"2026-12-31T23:59:59.999999999Z", 1798761599999999999, "2026-12-31T23:59:59.999999999Z"},
      // Leap years: every fourth, not the centuries, but every fourth century.
      {"2024-02-29T12:00:00Z", 1709208000000000000, "2024-02-29T12:00:00.000000000Z"},
      {"2000-02-29T00:00:00.5Z", 951782400500000000, "2000-02-29T00:00:00.500000000Z"},
      {"1900-02-28T23:59:59Z", -2203891201000000000, "1900-02-28T23:59:59.000000000Z"},
      {"2100-03-01T00:00:00Z", 4107542400000000000, "2100-03-01T00:00:00.000000000Z"},
      // The ends of the 64-bit count.
      {"1677-09-21T00:12:43.145224192Z", kMin, "1677-09-21T00:12:43.145224192Z"},
      {"2262-04-11T23:47:16.854775807Z", kMax, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A start value that no row expects, so a parse that returns true without storing a count
    // fails the comparison below.
    std::int64_t nanoseconds = 42;
    std::string reason;
    ASSERT_TRUE(parseTraceTime(c.text, nanoseconds, &reason)) << reason;
    EXPECT_EQ(nanoseconds, c.nanoseconds);
    // The formatter gets the table's count, not the parsed one, so a mistake in reading cannot
    // hide or cause one in writing.
    EXPECT_EQ(formatTraceTime(c.nanoseconds), c.written);
  }
}

// The reason is compared as a whole string, so any change of wording in the parser has to be
// repeated here. A text with a single fault pins down one check. "1900-02-29" and "2024-02-30"
// show that the last day named in the reason follows the leap year rule, 28 for the first and 29
// for the second.
TEST(TraceTime, EveryOtherTextIsRefusedWithItsReason) {
  // The shared reasons for texts that lack the basic layout, leave the range or carry an offset;
  // more specific faults have their reason written out in the row.
  const std::string shape = "expected YYYY-MM-DDTHH:MM:SS[.fraction]Z (RFC 3339, in UTC)";
  const std::string range =
      "outside what a 64-bit count of nanoseconds since 1970 holds "
      "(1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z)";
  const std::string offset = "a time zone offset is refused: the time must be UTC, ending in \"Z\"";
  const struct {
    const char* name;
    // A std::string with an explicit length keeps the NUL bytes that two rows embed. As a plain C
    // string the text would end at the NUL, and the parser would see only the part before it.
    std::string text;
    std::string reason;
  } cases[] = {
      {"empty", "", shape},
      {"a word", "yesterday", shape},
      {"a date alone", "2026-12-25", shape},
      {"no seconds", "2026-12-25T23:51Z", shape},
      {"a one-digit month", "2026-1-25T23:51:07Z", shape},
      {"a sign before the year", "+2026-12-25T23:51:07Z", shape},
      {"a comma before the fraction", "2026-12-25T23:51:07,5Z", shape},
      {"a NUL byte in the date", std::string("2026-12-2\0T23:51:07Z", 20), shape},
      {"a NUL byte before the Z", std::string("2026-12-25T23:51:07\0Z", 21), shape},
      {"a control byte in the fraction", "2026-12-25T23:51:07.1\x01Z", shape},
      {"month 00", "2026-00-10T00:00:00Z", "the month must be 01 to 12"},
      {"month 13", "2026-13-25T00:00:00Z", "the month must be 01 to 12"},
      {"day 00", "2026-01-00T00:00:00Z", "the day must be 01 to 31 in 2026-01"},
      {"day 32", "2026-01-32T00:00:00Z", "the day must be 01 to 31 in 2026-01"},
      {"April 31", "2026-04-31T00:00:00Z", "the day must be 01 to 30 in 2026-04"},
      {"February 29 of a common year", "2026-02-29T00:00:00Z",
       "the day must be 01 to 28 in 2026-02"},
      {"February 29 of a century", "1900-02-29T00:00:00Z", "the day must be 01 to 28 in 1900-02"},
      {"February 30 of a leap year", "2024-02-30T00:00:00Z", "the day must be 01 to 29 in 2024-02"},
      {"hour 24", "2026-12-25T24:00:00Z", "the hour must be 00 to 23"},
      {"minute 60", "2026-12-25T23:60:00Z", "the minute must be 00 to 59"},
      {"a leap second", "2016-12-31T23:59:60Z",
       "a leap second (60) has no count since the epoch: the second must be 00 to 59"},
      {"second 61", "2026-12-25T23:59:61Z", "the second must be 00 to 59"},
      {"no Z", "2026-12-25T23:51:07", "missing the \"Z\" of UTC at the end"},
      {"no Z after a fraction", "2026-12-25T23:51:07.5", "missing the \"Z\" of UTC at the end"},
      {"a lower-case z", "2026-12-25T23:51:07z", "the \"Z\" of UTC must be upper-case"},
      {"a lower-case t", "2026-12-25t23:51:07Z",
       "the date and the time must be separated by an upper-case \"T\""},
      {"a space for the T", "2026-12-25 23:51:07Z",
       "the date and the time must be separated by an upper-case \"T\""},
      {"an offset", "2026-12-25T23:51:07+01:00", offset},
      {"offset +00:00", "2026-12-25T23:51:07+00:00", offset},
      {"offset -00:00", "2026-12-25T23:51:07.5-00:00", offset},
      {"something after the Z", "2026-12-25T23:51:07Z ", "nothing may follow the \"Z\""},
      {"two Zs", "2026-12-25T23:51:07ZZ", "nothing may follow the \"Z\""},
      {"a fraction without digits", "2026-12-25T23:51:07.Z",
       "a fraction needs 1 to 9 digits after the \".\""},
      {"a fraction of 10 digits", "2026-12-25T23:51:07.1234567890Z",
       "a fraction has at most 9 digits (nanoseconds)"},
      {"a fraction of a million digits", "2026-12-25T23:51:07." + std::string(1 << 20, '1') + "Z",
       "a fraction has at most 9 digits (nanoseconds)"},
      {"a nanosecond before the earliest", "1677-09-21T00:12:43.145224191Z", range},
      {"a nanosecond after the latest", "2262-04-11T23:47:16.854775808Z", range},
      {"year 0000", "0000-01-01T00:00:00Z", range},
      {"year 9999", "9999-12-31T23:59:59.999999999Z", range},
  };
  for (const auto& c : cases) {
    // The row's name identifies a failure here instead of its text, because some texts hold
    // control bytes and one has over a million digits.
    SCOPED_TRACE(c.name);
    std::int64_t nanoseconds = 42;
    std::string reason;
    // These are EXPECT checks, so a failing row does not keep the later ones from running.
    EXPECT_FALSE(parseTraceTime(c.text, nanoseconds, &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(nanoseconds, 42) << "a refusal leaves the count alone";
  }
}

// Reading what was written gives the count back, for counts around every
// place the calendar arithmetic turns: the epoch, day and year boundaries, the
// eras of 400 years, and both ends of the range; then for random counts.
TEST(TraceTime, WritingThenReadingGivesTheSameCount) {
  // The two ends and their neighbours come first, where a step that overflows on the way to a
  // valid result would show.
  std::vector<std::int64_t> counts = {kMin, kMin + 1, kMax, kMax - 1, 0, -1, 1};
  // The LL suffixes make this a 64-bit product; 86400000000000 does not fit a 32-bit int.
  constexpr std::int64_t kDay = 86400LL * 1000000000LL;
  // 1970-03-01, 1971-01-01, 2000-01-01, 2000-02-29, 2000-03-01, 2100-03-01,
  // 1969-12-31, 1900-01-01, 1900-03-01.
  for (const std::int64_t day :
       {0LL, 59LL, 365LL, 10957LL, 11016LL, 11017LL, 47541LL, -1LL, -25567LL, -25508LL}) {
    // Each midnight is taken with the nanosecond before and after it. For day 11017 the count
    // minus one must be written as the last nanosecond of 2000-02-29. The largest day, 47541,
    // gives about 4.1e18, well within the 64-bit limit of about 9.2e18.
    for (const std::int64_t delta : {-1LL, 0LL, 1LL}) counts.push_back(day * kDay + delta);
  }
  // The fixed seed yields the same counts on every run, so a failure can be repeated.
  std::mt19937_64 random(20261225);
  // The generator fills all 64 bits, and the cast turns values from 2^63 upwards into negative
  // counts, so times before 1970 are drawn about as often as later ones.
  for (int i = 0; i < 20000; ++i) counts.push_back(static_cast<std::int64_t>(random()));
  for (const std::int64_t count : counts) {
    const std::string text = formatTraceTime(count);
    std::int64_t back = 0;
    std::string reason;
    // The first count that fails ends the test, which keeps one arithmetic mistake from filling
    // the log with thousands of failures.
    ASSERT_TRUE(parseTraceTime(text, back, &reason)) << count << ": " << text << ": " << reason;
    ASSERT_EQ(back, count) << text;
    // The width is fixed: 10 for the date, 1 for the T, 8 for the time, 1 for the point, 9 digits
    // and the Z. With four-digit years throughout the range, comparing two written times as
    // strings therefore also orders them in time.
    ASSERT_EQ(text.size(), 30u) << text;
  }
}

}  // namespace
