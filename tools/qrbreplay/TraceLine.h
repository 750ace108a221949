// The trace format of qrbreplay: JSON Lines, one agent message per line.
//
//   {"type": "env:status_event", "message": {"ns": 280, "type": 188, "values": [...], ...}}
//
//   QRB::Replay::ParsedLine parsed = QRB::Replay::parseTraceLine(line);
//   if (parsed.kind == QRB::Replay::ParsedLine::kRecord) use(parsed.type, parsed.message);
//
// A line is a JSON object with exactly two members, in any order:
//   "type"     the record type's registry key, as the parser-factory registry
//              knows it ("env:status_event", "agent:alert", ...);
//   "message"  the record's element in the message text form
//              (QRBMessage/QRBMessageText.h).
// A line that is empty, all blanks, or whose first non-blank character is '#'
// is a comment and is skipped.
//
// Refused, with a one-line reason: malformed JSON (with its byte offset), a
// line that is not an object, a missing, repeated or unknown member, a "type"
// that is not a text, a "message" that is not an element object, and every
// message the text form refuses (the reason names the place, such as
// "/message/values/0/1"). A line that starts with a UTF-8 byte-order mark is
// malformed JSON too: the reader of a trace (TraceReader.h) skips the one an
// editor may put at the start of the file, and anywhere else it is text.
// Nothing here looks the type up in the registry. Reasons are printable ASCII:
// every text of the line in them is quoted through printableText
// (QRBMessage/QRBPrintable.h), echoes cut to a few dozen bytes.
//
// Parsing holds no state and never recurses on the input, so any line, however
// deep or long, is safe. Any thread may call it.
#pragma once

#include <string>

#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBMessage/QRBPrintable.h"

namespace QRB {
namespace Replay {

struct ParsedLine {
  enum Kind { kRecord, kComment, kRefused };

  Kind kind = kComment;
  // kRecord: the registry key and the message, cursor on its root.
  std::string type;
  QRBMessageTree message;
  // kRefused: why, on one line.
  std::string reason;
};

ParsedLine parseTraceLine(const std::string& line);

// The line for a record (without the newline): compact, "type" first.
std::string formatTraceLine(const std::string& type, const QRBMessageElement& message);

// `text` between double quotes for a one-line message: printableQuoted of
// QRBMessage/QRBPrintable.h, at most `maxBytes` bytes of it and "..." after a
// cut.
std::string quoteForMessage(const std::string& text, std::size_t maxBytes = kPrintableEchoBytes);

// The UTF-8 byte-order mark, U+FEFF.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace Replay
}  // namespace QRB
