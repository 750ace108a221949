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
///
///   // A whole trace: one parser, one record whose memory each line reuses.
///   QRB::QRBTraceLineParser parser;
///   QRB::QRBTraceLine record;
///   while (reader.next(line) == QRB::QRBTraceReader::kLine) parser.parse(line, record);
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
/// A NUL byte outside a string is malformed JSON at its offset ("not valid
/// JSON at byte 57: unexpected NUL byte"), whatever follows it.
///
/// Not supported: several messages on one line, and lines that are not UTF-8
/// JSON (a message's bytes that are not UTF-8 travel as {"hex": ...}).
///
/// Parsing reads a line in one pass, envelope and message together, and reads
/// a refused line a second time to say why: time and memory are linear in the
/// line, and nesting is followed no deeper than the message may nest
/// (kMaxMessageTextDepth, QRBTrace/QRBMessageText.h), so any line, however deep
/// or long, is safe. Throws std::bad_alloc when memory runs out. The free
/// functions are free of shared state; any thread may call them. A
/// QRBTraceLineParser belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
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

namespace Details {
class QRBFastTraceLineReader;
}  // namespace Details

/// Parses the lines of a trace one after another into one record, keeping its
/// memory (the message's elements and lists, the texts) and the parser's own
/// from one line to the next: the way to read many lines.
class QRBTRACE_EXPORT QRBTraceLineParser {
 public:
  QRBTraceLineParser();
  ~QRBTraceLineParser();
  QRBTraceLineParser(const QRBTraceLineParser&) = delete;
  QRBTraceLineParser& operator=(const QRBTraceLineParser&) = delete;

  /// `out` becomes what parseTraceLine(line) returns, whatever it held
  /// before. When memory runs out, std::bad_alloc with `out` valid but
  /// unspecified.
  void parse(const std::string& line, QRBTraceLine& out);

 private:
  std::unique_ptr<Details::QRBFastTraceLineReader> fast;
};

/// One line, with a parser of its own.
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
