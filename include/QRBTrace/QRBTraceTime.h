/// @file
/// The time of a trace line: a count of nanoseconds since the Unix epoch,
/// written as an RFC 3339 UTC time with nanoseconds.
///
/// @code
///   std::int64_t at = 0;
///   std::string why;
///   QRB::parseTraceTime("2026-12-25T23:51:07.123456789Z", at, &why);  // true
///   // at == 1798242667123456789
///   QRB::formatTraceTime(at);          // "2026-12-25T23:51:07.123456789Z"
///   QRB::formatTraceTime(0);           // "1970-01-01T00:00:00.000000000Z"
/// @endcode
///
/// The grammar reading accepts, a subset of RFC 3339's date-time:
/// @code{.unparsed}
///   time     = date "T" clock [ "." 1*9DIGIT ] "Z"
///   date     = 4DIGIT "-" 2DIGIT "-" 2DIGIT     ; year, month 01-12, day 01-28/29/30/31
///   clock    = 2DIGIT ":" 2DIGIT ":" 2DIGIT     ; hour 00-23, minute 00-59, second 00-59
/// @endcode
/// Days follow the Gregorian calendar (February has 29 days in years divisible
/// by 4, except centuries not divisible by 400). The fraction is of a second,
/// 1 to 9 digits, so nanoseconds at the finest.
///
/// Refused, each with its own reason: any other shape; a month, day, hour,
/// minute or second out of range; a leap second (second 60: a count of
/// seconds since the epoch, like the system clock it comes from, has no place
/// for it); a fraction without digits or with more than 9; a lower-case "t" or
/// "z", a space for the "T", and a time zone offset ("+01:00", and also
/// "+00:00" or "-00:00": times are UTC and end in "Z"); anything after the "Z";
/// and a time the 64-bit count cannot hold, that is before
/// 1677-09-21T00:12:43.145224192Z or after 2262-04-11T23:47:16.854775807Z.
///
/// Writing gives exactly that grammar, always with 9 fraction digits, for
/// every 64-bit count (negative ones are before 1970), and reading it back
/// gives the same count.
///
/// Not supported: local times, offsets, leap seconds and the other forms of
/// ISO 8601 (week dates, ordinal dates, a comma before the fraction).
/// Both functions are free of shared state; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// True with `nanoseconds` set when `text` is a time of the grammar above;
/// false, `nanoseconds` untouched and `*reason` (when given) set otherwise. The
/// reason says what is wrong, such as "the month must be 01 to 12"; it does not
/// quote the text.
QRBTRACE_EXPORT bool parseTraceTime(std::string_view text, std::int64_t& nanoseconds,
                                    std::string* reason = nullptr);

/// The text of a count of nanoseconds since 1970-01-01T00:00:00Z:
/// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ".
QRBTRACE_EXPORT std::string formatTraceTime(std::int64_t nanoseconds);

}  // namespace QRB
