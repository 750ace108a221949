/// @file
/// The trace format: JSON Lines, one agent message per line; parsing and
/// writing one line.
///
/// @code{.unparsed}
///   {"type": "env:status_event", "time": "2026-12-25T23:51:07.123456789Z",
///    "host": "aaaaaaaa-0000-4000-8000-00000000000a", "message": {"ns": 280, "type": 188, ...}}
/// @endcode
/// @code
///   QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
///   if (parsed.kind == QRB::QRBTraceLine::kRecord) use(parsed.type, parsed.message, parsed.time);
///   std::string again =
///       QRB::formatTraceLine(parsed.type, parsed.message.root(), parsed.time, parsed.host);
/// @endcode
///
/// A line is a JSON object with two members, and up to two more, in any order:
/// @code{.unparsed}
///   "type"     the record type's registry key, as the parser-factory registry
///              knows it ("env:status_event", "agent:alert", ...);
///   "message"  the record's element in the message text form
///              (QRBTrace/QRBMessageText.h);
///   "time"     optional: when the agent delivered the event, an RFC 3339 UTC
///              time such as "2026-12-25T23:51:07.123456789Z" (the grammar is
///              in QRBTrace/QRBTraceTime.h: 0 to 9 fraction digits, "Z" only);
///   "host"     optional: the EID of the host whose agent recorded the line, in
///              its canonical text (lower-case, 8-4-4-4-12), never the empty
///              EID.
/// @endcode
/// A line that is empty, all blanks, or whose first non-blank character is '#'
/// is a comment and is skipped.
///
/// Refused, with a one-line reason: malformed JSON (with its byte offset), a
/// line that is not an object, a missing, repeated or unknown member, a "type"
/// that is not a text, a "message" that is not an element object, a "time" or
/// "host" that is not one as above (the reason names the member, quotes the
/// value and says what is wrong: "\"time\" \"2026-02-29T00:00:00Z\": the day
/// must be 01 to 28 in 2026-02"), and every message the text form refuses (the
/// reason names the place, such as "/message/values/0/1"). A line that starts
/// with a UTF-8 byte-order mark is malformed JSON too: the reader of a trace
/// (QRBTrace/QRBTraceReader.h) skips the one an editor may put at the start of
/// the file, and anywhere else it is text. Nothing here looks the type up in
/// the registry. Reasons are printable ASCII: every text of the line in them is
/// quoted through printableText (QRBTrace/QRBPrintable.h), echoes cut to a few
/// dozen bytes.
///
/// Not supported: several messages on one line, and lines that are not UTF-8
/// JSON (a message's bytes that are not UTF-8 travel as {"hex": ...}).
///
/// Parsing holds no state and never recurses on the input, so any line, however
/// deep or long, is safe. Both functions are free of shared state; any thread
/// may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// One line of a trace, parsed: a record, a comment, or a refusal.
struct QRBTRACE_EXPORT QRBTraceLine {
  enum Kind { kRecord, kComment, kRefused };

  Kind kind = kComment;
  /// kRecord: the registry key.
  std::string type;
  /// kRecord: the message, cursor on its root.
  QRBMessageTree message;
  /// kRecord: the line's "time", in nanoseconds since 1970-01-01T00:00:00Z;
  /// none when the line has no "time".
  std::optional<std::int64_t> time;
  /// kRecord: the line's "host"; the empty EID when the line has none.
  QRBEID host;
  /// kRefused: why, on one line.
  std::string reason;
};

QRBTRACE_EXPORT QRBTraceLine parseTraceLine(const std::string& line);

/// The line for a record (without the newline): compact, in the order "type",
/// "time" (when given, with 9 fraction digits), "host" (unless it is the empty
/// EID) and "message". Without a time and a host it is the line of a trace
/// that has neither.
QRBTRACE_EXPORT std::string formatTraceLine(const std::string& type,
                                            const QRBMessageElement& message,
                                            std::optional<std::int64_t> time = std::nullopt,
                                            const QRBEID& host = QRBEID());

/// The UTF-8 byte-order mark, U+FEFF.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace QRB
