/*
 * Converts between UTC timestamps in text and a signed 64-bit count of nanoseconds since 1970. The
 * parser checks the fixed layout, then each field's range, the fraction and the closing "Z", and
 * only then turns the date into days and the whole into nanoseconds. The writer goes the other way
 * with floor division and the inverse date arithmetic, and puts out nine fraction digits each
 * time, so a written time parses back to the same count. Nothing here keeps state between calls.
 */
#include "QRBTrace/QRBTraceTime.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <utility>

#include "QRBTraceFormatting.h"

namespace QRB {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// "YYYY-MM-DDTHH:MM:SS": what every time starts with.
constexpr std::size_t kClockEnd = 19;
constexpr char kShape[] = "expected YYYY-MM-DDTHH:MM:SS[.fraction]Z (RFC 3339, in UTC)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks neither bounds nor digits; the parser calls it only after the whole layout has matched.
int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table.
int daysInMonth(std::int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar; the
// civil-from-days arithmetic in eras of 400 years (146097 days), which needs
// no table and no loop.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no later month.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first: year -1 (January of
  // 0000) gives era -1 and year 399 of that era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Days before the month, counted from March: April gives (153 + 2) / 5 = 31, May (306 + 2) / 5 =
  // 61.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date comes out as 0.
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of daysFromCivil, with the same years starting in March.
Civil civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. Day 1460, the leap day ending the first four
  // years, gives 1459 / 365 = 3, where a plain division would already say year 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Day 306 gives 1532 / 153 = 10, which is January, and the day is then 306 - 306 + 1 = 1.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 is March
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return Civil{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Returns false so that a caller can refuse in a single return statement; a null reason drops the
// text.
bool refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

// The part after the seconds (and the fraction), which must be exactly "Z".
bool checkZone(std::string_view rest, std::string* reason) {
  if (rest == "Z") return true;
  if (rest.empty()) return refuse(reason, "missing the \"Z\" of UTC at the end");
  if (rest == "z") return refuse(reason, "the \"Z\" of UTC must be upper-case");
  if (rest[0] == '+' || rest[0] == '-') {
    return refuse(reason, "a time zone offset is refused: the time must be UTC, ending in \"Z\"");
  }
  if (rest[0] == 'Z') return refuse(reason, "nothing may follow the \"Z\"");
  return refuse(reason, kShape);
}

}  // namespace

// Sets the count only on success and the reason only on refusal; the other one is left as it was.
bool parseTraceTime(std::string_view text, std::int64_t& nanoseconds, std::string* reason) {
  // Where the digits and the separators of "YYYY-MM-DDTHH:MM:SS" are.
  static const char kPattern[] = "0000-00-00T00:00:00";
  if (text.size() < kClockEnd) return refuse(reason, kShape);
  for (std::size_t i = 0; i < kClockEnd; ++i) {
    if (kPattern[i] == '0' ? isDigit(text[i]) : text[i] == kPattern[i]) continue;
    if (i == 10 && (text[i] == 't' || text[i] == ' ')) {
      return refuse(reason, "the date and the time must be separated by an upper-case \"T\"");
    }
    return refuse(reason, kShape);
  }
  const std::int64_t year = twoDigits(text, 0) * 100 + twoDigits(text, 2);
  const int month = twoDigits(text, 5);
  const int day = twoDigits(text, 8);
  const int hour = twoDigits(text, 11);
  const int minute = twoDigits(text, 14);
  const int second = twoDigits(text, 17);
  if (month < 1 || month > 12) return refuse(reason, "the month must be 01 to 12");
  // Relies on the month check above, because daysInMonth looks the month up in a table.
  if (day < 1 || day > daysInMonth(year, month)) {
    char range[64];
    std::snprintf(range, sizeof range, "the day must be 01 to %02d in %04d-%02d",
                  daysInMonth(year, month), static_cast<int>(year), month);
    return refuse(reason, range);
  }
  if (hour > 23) return refuse(reason, "the hour must be 00 to 23");
  if (minute > 59) return refuse(reason, "the minute must be 00 to 59");
  if (second == 60) {
    return refuse(reason,
                  "a leap second (60) has no count since the epoch: the second must be 00 to 59");
  }
  if (second > 59) return refuse(reason, "the second must be 00 to 59");

  std::size_t at = kClockEnd;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) {
      // Refusing the tenth digit keeps the fraction at or below 999999999.
      if (++digits > 9) return refuse(reason, "a fraction has at most 9 digits (nanoseconds)");
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
    }
    if (digits == 0) return refuse(reason, "a fraction needs 1 to 9 digits after the \".\"");
    // Scales to nanoseconds: ".5" becomes 500000000.
    for (; digits < 9; ++digits) fraction *= 10;
  }
  if (!checkZone(text.substr(at), reason)) return false;

  // Years 0000 to 9999 give seconds far inside 64 bits; only the count of
  // nanoseconds can overflow, and the bounds are checked before it is made.
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // kMin is -9223372037 s + 145224192 ns; kMax is 9223372036 s + 854775807 ns.
  constexpr std::int64_t kMinSeconds = kMin / kNanosPerSecond - 1;
  // Truncating division leaves a remainder of -854775808 for kMin; adding a second here, and
  // taking one off kMinSeconds, gives the floor form that seconds and fraction have.
  constexpr std::int64_t kMinFraction = kMin % kNanosPerSecond + kNanosPerSecond;
  constexpr std::int64_t kMaxSeconds = kMax / kNanosPerSecond;
  constexpr std::int64_t kMaxFraction = kMax % kNanosPerSecond;
  if (seconds < kMinSeconds || (seconds == kMinSeconds && fraction < kMinFraction) ||
      seconds > kMaxSeconds || (seconds == kMaxSeconds && fraction > kMaxFraction)) {
    return refuse(reason,
                  "outside what a 64-bit count of nanoseconds since 1970 holds "
                  "(1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z)");
  }
  // Near kMin, seconds * 10^9 alone would overflow; one second less, then the
  // rest, stays inside.
  if (seconds < 0 && fraction > 0) {
    // For the earliest time this is -9223372036 * 10^9 - 854775808, exactly kMin.
    nanoseconds = (seconds + 1) * kNanosPerSecond - (kNanosPerSecond - fraction);
  } else {
    nanoseconds = seconds * kNanosPerSecond + fraction;
  }
  return true;
}

// Fills text[0] to text[29] and adds no terminator, so it can overwrite a time in the middle of a
// longer line.
void Details::writeTraceTime(char* text, std::int64_t nanoseconds) {
  // Floor division: a time before 1970 has a negative count of seconds and a
  // fraction from 0 up.
  std::int64_t seconds = nanoseconds / kNanosPerSecond;
  std::int64_t fraction = nanoseconds % kNanosPerSecond;
  // For -1 ns this gives second -1 and fraction 999999999; the day step below then yields
  // 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t ofDay = seconds % kSecondsPerDay;
  if (ofDay < 0) {
    ofDay += kSecondsPerDay;
    --days;
  }
  const Civil date = civilFromDays(days);
  // Digit by digit rather than through printf, which costs several times as
  // much; the years a 64-bit count holds (1677 to 2262) have four digits.
  auto put = [text](std::size_t at, std::size_t width, std::int64_t value) {
    // Fills from the right, which pads with zeros; the value must not be negative, or the
    // remainder would not map to a digit.
    for (std::size_t i = width; i > 0; --i, value /= 10) {
      text[at + i - 1] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, 4, date.year);
  put(5, 2, date.month);
  put(8, 2, date.day);
  put(11, 2, ofDay / 3600);
  put(14, 2, ofDay / 60 % 60);
  put(17, 2, ofDay % 60);
  put(20, 9, fraction);
  text[4] = text[7] = '-';
  text[10] = 'T';
  text[13] = text[16] = ':';
  text[19] = '.';
  text[29] = 'Z';
}

std::string formatTraceTime(std::int64_t nanoseconds) {
  char text[Details::kTraceTimeLength];
  Details::writeTraceTime(text, nanoseconds);
  // The length is passed because the buffer has no terminator.
  return std::string(text, sizeof text);
}

}  // namespace QRB
