// The trace-line parser in-process: the message is cut out of the line
// exactly, whatever the member order, spacing and string contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceLine.h"

namespace {

using QRB::parseTraceLine;
using QRB::QRBTraceLine;

// Feeds single lines to parseTraceLine and checks the outcome: a record with its type, message,
// time and host, a skipped comment, or a refusal with its reason. Accepted messages are compared
// in their compact text form or as elements, and several tests send lines from formatTraceLine
// back through the parser to show that writing and reading agree. Refusals are pinned down to
// their wording and byte offset, and input echoed in them has to be printable and short. Apart
// from those wordings the tests share no state, so they can run in any order.
TEST(TraceLine, TheMessageIsCutOutExactly) {
  const struct {
    const char* name;
    std::string line;
    std::string type;
    std::string message;  // compact text form of the message read
  } cases[] = {
      {"type first", R"({"type":"agent:alert","message":{"values":[[2300,1]]}})", "agent:alert",
       R"({"values":[[2300,1]]})"},
      {"message first", R"({"message":{"values":[[2300,1]]},"type":"agent:alert"})", "agent:alert",
       R"({"values":[[2300,1]]})"},
      {"blanks everywhere",
       " \t{ \"message\" :\t{ \"values\" : [ [ 1 , 2 ] ] } , \"type\" : \"t\" } \r", "t",
       R"({"values":[[1,2]]})"},
      {"brackets and quotes inside texts",
       R"({"message":{"values":[[1,"}]\"{["],[2,"\\"]]},"type":"a}b"})", "a}b",
       R"({"values":[[1,"}]\"{["],[2,"\\"]]})"},
      {"a type that looks like a member", R"({"type":"\"message\":{","message":{}})",
       "\"message\":{", "{}"},
      {"escaped member names", R"({"t\u0079pe":"x","\u006dessage":{"ns":1,"type":2}})", "x",
       R"({"ns":1,"type":2})"},
      {"nested children",
       R"({"type":"x","message":{"children":[[1866,{"values":[[1,"a"]]}],[7,{}]]}})", "x",
       R"({"children":[[1866,{"values":[[1,"a"]]}],[7,{}]]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBTraceLine parsed = parseTraceLine(c.line);
    // ASSERT, because the fields checked below mean nothing unless the line gave a record; the
    // reason is printed to show why it did not.
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.type, c.type);
    // Writing the message out again drops the blanks of the input, which is why the row with
    // blanks everywhere still expects {"values":[[1,2]]}.
    EXPECT_EQ(QRB::toMessageText(parsed.message.root()), c.message);
    EXPECT_EQ(parsed.message.depth(), 0u);
  }
}

TEST(TraceLine, BlankAndCommentLinesAreSkipped) {
  // The last line holds an unclosed quote and brace after its #, so it passes only if the rest of
  // a comment is not read as JSON.
  for (const char* line : {"", "   ", "\t\r", "#", "# a comment", "   # indented {\"type\":"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parseTraceLine(line).kind, QRBTraceLine::kComment);
  }
  // A # opens a comment only as the first character that is not blank. Here x comes first, so the
  // line is read as JSON and refused.
  EXPECT_EQ(parseTraceLine("x # not a comment").kind, QRBTraceLine::kRefused);
}

TEST(TraceLine, FormattedLinesParseBack) {
  QRB::QRBMessageElement message;
  message.setType(298, 390);
  message.setInt(2300, -2);
  // The length 4 is needed because the second byte is NUL. The first byte, 0xff, is never valid in
  // UTF-8, so these bytes cannot stand in a JSON text as they are and must still come back
  // unchanged.
  message.setString(2301, std::string("\xff\x00\n\"", 4));
  // Braces inside a child's text, in the wrong order, would upset a reader that counted brackets
  // without regard to strings.
  message.addChild(1866)->setString(1, "}{");
  for (const std::string type : {"agent:alert", "with \"quotes\" and \n", ""}) {
    SCOPED_TRACE(type);
    const std::string line = QRB::formatTraceLine(type, message);
    // One of the types contains a line feed. Written raw it would split the record in two for a
    // reader that takes the input line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    const QRBTraceLine parsed = parseTraceLine(line);
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.type, type);
    EXPECT_EQ(parsed.message.root(), message);
  }
}

TEST(TraceLine, QuotingForMessagesIsOneBoundedPrintableLine) {
  // The expected text is a raw literal, so its backslashes are characters of the output: the line
  // feed has become the four characters \x0a.
  EXPECT_EQ(QRB::printableQuoted("a\"b\n"), R"("a\"b\x0a")");
  // The limit covers the text alone. Ten x, three dots and two quotes make 15 characters.
  const std::string quoted = QRB::printableQuoted(std::string(200, 'x'), 10);
  EXPECT_EQ(quoted, "\"xxxxxxxxxx...\"");
  // A cut through a multi-byte character keeps the character whole or out.
  EXPECT_EQ(QRB::printableQuoted("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\"\\u00e9...\"");
  EXPECT_EQ(QRB::printableQuoted("\x1b]0;X\x07"), "\"\\x1b]0;X\\x07\"");
}

// The parser itself refuses the mark at the start of a line. Dropping one at the start of the
// input is the work of QRBTraceReader, which hands on the line without it.
TEST(TraceLine, ALineStartingWithAByteOrderMarkIsNotJson) {
  const std::string line = "{\"type\":\"agent:alert\",\"message\":{}}";
  // The same line passes without the mark, so the refusal below can only come from the mark.
  ASSERT_EQ(parseTraceLine(line).kind, QRBTraceLine::kRecord);
  const QRBTraceLine marked = parseTraceLine(QRB::kByteOrderMark + line);
  EXPECT_EQ(marked.kind, QRBTraceLine::kRefused);
  // rfind with position 0 finds a match only at the very start, so this is a test for a prefix;
  // the rest of the message may change freely.
  EXPECT_EQ(marked.reason.rfind("not valid JSON at byte 0: a byte-order mark", 0), 0u)
      << marked.reason;
  // Elsewhere in the line it is text: inside a string it is part of the text.
  const QRBTraceLine inside =
      parseTraceLine("{\"type\":\"a" + std::string(QRB::kByteOrderMark) + "\",\"message\":{}}");
  ASSERT_EQ(inside.kind, QRBTraceLine::kRecord);
  EXPECT_EQ(inside.type, "a" + std::string(QRB::kByteOrderMark));
}

// Time and host are optional members: read when present, in any order with
// the others, and the message is still cut out exactly around them.
TEST(TraceLine, TimeAndHostAreReadWhereverTheyStand) {
  const std::string host = "aaaaaaaa-0000-4000-8000-00000000000a";
  const struct {
    const char* name;
    std::string line;
    // Nanoseconds since 1970 in UTC, so one second after the start is 1000000000 and the last
    // nanosecond before it is -1. Both 0 and -1 are real times, which is why a missing time has to
    // be nullopt and not a special number.
    std::optional<std::int64_t> time;
    bool hasHost;
  } cases[] = {
      {"neither", R"({"type":"x","message":{"values":[[1,2]]}})", std::nullopt, false},
      {"time only", R"({"type":"x","time":"1970-01-01T00:00:01Z","message":{"values":[[1,2]]}})",
       1000000000, false},
      {"host only", R"({"type":"x","host":")" + host + R"(","message":{"values":[[1,2]]}})",
       std::nullopt, true},
      {"both, after the message",
       R"({"message":{"values":[[1,2]]},"host":")" + host +
           R"(","time":"2026-12-25T23:51:07.123456789Z","type":"x"})",
       1798242667123456789, true},
      {"both, first, with blanks",
       R"( { "time" : "1969-12-31T23:59:59.999999999Z" , "host" : ")" + host +
           R"(" , "type" : "x" , "message" : { "values" : [ [ 1 , 2 ] ] } } )",
       -1, true},
      {"escaped in JSON",
       R"({"type":"x","\u0074ime":"1970-01-01T00:00:0\u0031Z","message":{"values":[[1,2]]}})",
       1000000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBTraceLine parsed = parseTraceLine(c.line);
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.type, "x");
    EXPECT_EQ(QRB::toMessageText(parsed.message.root()), R"({"values":[[1,2]]})");
    EXPECT_EQ(parsed.time, c.time);
    // A line without a host leaves the default QRBEID in the record, so absence is checked against
    // the text of that one.
    EXPECT_EQ(parsed.host.toString(), c.hasHost ? host : QRB::QRBEID().toString());
  }
}

TEST(TraceLine, AMalformedTimeOrHostIsRefusedNamingTheMember) {
  // The value goes in as raw JSON, so a text has to bring its own quotes, while a number, null or
  // {} can be passed as it is. Type and message are valid, which leaves the inserted member as the
  // only cause of a refusal.
  auto line = [](const std::string& member, const std::string& value) {
    return R"({"type":"agent:alert",")" + member + "\":" + value + R"(,"message":{}})";
  };
  const std::string canonical = "\"aaaaaaaa-0000-4000-8000-00000000000a\"";
  const std::string notAnEid =
      ": expected an EID in its canonical text, 8-4-4-4-12 lower-case hex digits";
  const struct {
    const char* name;
    std::string line;
    std::string reason;
  } cases[] = {
      {"time as a number", line("time", "1798242667"), "\"time\" must be a text"},
      {"time as an object", line("time", "{}"), "\"time\" must be a text"},
      {"time as null", line("time", "null"), "\"time\" must be a text"},
      {"time out of range", line("time", "\"2026-13-25T00:00:00Z\""),
       "\"time\" \"2026-13-25T00:00:00Z\": the month must be 01 to 12"},
      {"time with an offset", line("time", "\"2026-12-25T23:51:07+01:00\""),
       "\"time\" \"2026-12-25T23:51:07+01:00\": a time zone offset is refused: the time must be "
       "UTC, ending in \"Z\""},
      {"time with a NUL byte", line("time", "\"2026-12-25T23:51:07\\u0000Z\""),
       "\"time\" \"2026-12-25T23:51:07\\x00Z\": expected YYYY-MM-DDTHH:MM:SS[.fraction]Z (RFC "
       "3339, in UTC)"},
      {"time with a terminal sequence", line("time", "\"\\u001b]0;X\\u0007\""),
       "\"time\" \"\\x1b]0;X\\x07\": expected YYYY-MM-DDTHH:MM:SS[.fraction]Z (RFC 3339, in UTC)"},
      {"time twice",
       R"({"type":"x","time":"1970-01-01T00:00:00Z","time":"1970-01-01T00:00:00Z","message":{}})",
       "repeated member \"time\""},
      {"host as a number", line("host", "1"), "\"host\" must be a text"},
      {"host as an array", line("host", "[]"), "\"host\" must be a text"},
      {"host in upper case", line("host", "\"AAAAAAAA-0000-4000-8000-00000000000A\""),
       "\"host\" \"AAAAAAAA-0000-4000-8000-00000000000A\"" + notAnEid},
      {"host in braces", line("host", "\"{aaaaaaaa-0000-4000-8000-00000000000a}\""),
       "\"host\" \"{aaaaaaaa-0000-4000-8000-00000000000a}\"" + notAnEid},
      {"host without dashes", line("host", "\"aaaaaaaa000040008000000000000000\""),
       "\"host\" \"aaaaaaaa000040008000000000000000\"" + notAnEid},
      {"empty host", line("host", "\"\""), "\"host\" \"\"" + notAnEid},
      {"the empty EID", line("host", "\"00000000-0000-0000-0000-000000000000\""),
       "\"host\" \"00000000-0000-0000-0000-000000000000\": the empty EID names no host"},
      {"host twice",
       R"({"type":"x","host":)" + canonical + ",\"host\":" + canonical + R"(,"message":{}})",
       "repeated member \"host\""},
      {"another member", R"({"type":"x","message":{},"when":1})",
       "unknown member \"when\" (a trace line has \"type\", \"message\" and, optionally, "
       "\"time\" and \"host\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBTraceLine parsed = parseTraceLine(c.line);
    // EXPECT and not ASSERT, so that the reason is still compared and shown when the kind is
    // wrong.
    EXPECT_EQ(parsed.kind, QRBTraceLine::kRefused);
    EXPECT_EQ(parsed.reason, c.reason);
  }
}

// A huge value is quoted by its first few dozen bytes, whatever its length.
TEST(TraceLine, AHugeTimeOrHostIsEchoedShort) {
  for (const char* member : {"time", "host"}) {
    SCOPED_TRACE(member);
    // 19 characters that start like a time, then a mebibyte of nines. Neither member can accept
    // it, so the same value serves for time and for host.
    const std::string value = "2026-12-25T23:51:07" + std::string(1 << 20, '9');
    const QRBTraceLine parsed = parseTraceLine(R"({"type":"x",")" + std::string(member) + R"(":")" +
                                               value + R"(","message":{}})");
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRefused);
    // Again a test for a prefix. The echo holds the first 40 bytes, here the 19 characters and 21
    // nines, then the dots; the explanation after it differs between the two members and is left
    // open.
    EXPECT_EQ(parsed.reason.rfind(
                  "\"" + std::string(member) + "\" \"" + value.substr(0, 40) + "...\": ", 0),
              0u)
        << parsed.reason;
    // Guards the whole reason, so the value cannot turn up at full length in the explanation
    // either.
    EXPECT_LT(parsed.reason.size(), 200u);
  }
}

TEST(TraceLine, TimeAndHostAreWrittenBetweenTypeAndMessage) {
  QRB::QRBMessageElement message;
  message.setInt(2300, -2);
  QRB::QRBEID host;
  // fromString returns whether it could read the text and hands the result back through its second
  // argument. The rows below copy host, so it has to be filled before the table is built.
  ASSERT_TRUE(QRB::QRBEID::fromString("aaaaaaaa-0000-4000-8000-00000000000a", host));
  const struct {
    const char* name;
    // nullopt leaves the member out, while 0 is written as the first second of 1970: a writer that
    // took 0 for "no time" would fail the third row.
    std::optional<std::int64_t> time;
    QRB::QRBEID host;
    std::string line;
  } cases[] = {
      {"neither, as before there were any", std::nullopt, QRB::QRBEID(),
       R"({"type":"agent:alert","message":{"values":[[2300,-2]]}})"},
      {"time", 1798242667123456789, QRB::QRBEID(),
       R"({"type":"agent:alert","time":"2026-12-25T23:51:07.123456789Z",)"
       R"("message":{"values":[[2300,-2]]}})"},
      {"a whole second, with nine digits", 0, host,
       R"({"type":"agent:alert","time":"1970-01-01T00:00:00.000000000Z",)"
       R"("host":"aaaaaaaa-0000-4000-8000-00000000000a","message":{"values":[[2300,-2]]}})"},
      {"host", std::nullopt, host,
       R"({"type":"agent:alert","host":"aaaaaaaa-0000-4000-8000-00000000000a",)"
       R"("message":{"values":[[2300,-2]]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = QRB::formatTraceLine("agent:alert", message, c.time, c.host);
    // Compares the exact bytes, which fixes the order type, time, host, message and the nine
    // digits of the fraction, even when they are zeros.
    EXPECT_EQ(line, c.line);
    const QRBTraceLine parsed = parseTraceLine(line);
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.time, c.time);
    // Holds for rows without a host as well: the empty EID is not written, and the parser gives
    // the same empty EID back for the missing member.
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.message.root(), message);
  }
}

// The JSON parser underneath takes a NUL byte for the end of its input; a
// NUL outside a string is malformed JSON at its offset, whatever follows it.
TEST(TraceLine, ANulByteOutsideATextIsRefusedAtItsOffset) {
  // 54 bytes long, at offsets 0 to 53. A NUL appended to it therefore stands at byte 54, and at
  // byte 56 after two blanks.
  const std::string valid = R"({"type":"agent:alert","message":{"values":[[2300,1]]}})";
  // Built by count, because a "\0" literal turned into a string would be empty and the rows would
  // contain no NUL at all.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string line;
    std::string reason;
  } cases[] = {
      {"after a whole line, before garbage", valid + nul + " this is not JSON {{{ ]]]",
       "not valid JSON at byte 54: unexpected NUL byte"},
      {"after a whole line, before a second object", valid + nul + valid,
       "not valid JSON at byte 54: unexpected NUL byte"},
      {"at the end", valid + nul, "not valid JSON at byte 54: unexpected NUL byte"},
      {"after blanks", valid + "  " + nul, "not valid JSON at byte 56: unexpected NUL byte"},
      {"at the start", nul + valid, "not valid JSON at byte 0: unexpected NUL byte"},
      {"inside the message, between members",
       R"({"type":"agent:alert","message":{"ns":298,)" + nul + R"("type":390}})",
       "not valid JSON at byte 42: unexpected NUL byte"},
      {"after a number", R"({"type":"agent:alert","message":{"ns":298)" + nul + "}}",
       "not valid JSON at byte 41: unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBTraceLine parsed = parseTraceLine(c.line);
    EXPECT_EQ(parsed.kind, QRBTraceLine::kRefused);
    EXPECT_EQ(parsed.reason, c.reason);
  }
  // Inside a text it is a control character that must be escaped.
  const QRBTraceLine inText =
      parseTraceLine(R"({"type":"agent:al)" + nul + R"(ert","message":{}})");
  EXPECT_EQ(inText.kind, QRBTraceLine::kRefused);
  // The NUL follows 17 bytes: eight up to the colon, the opening quote and the eight of
  // "agent:al". Only the offset and the name of the character are looked for, so the remaining
  // wording is not fixed.
  EXPECT_NE(inText.reason.find("not valid JSON at byte 17: "), std::string::npos) << inText.reason;
  EXPECT_NE(inText.reason.find("control character U+0000"), std::string::npos) << inText.reason;
  // Escaped, it is text like any other.
  const QRBTraceLine escaped = parseTraceLine(R"({"type":"a\u0000b","message":{}})");
  ASSERT_EQ(escaped.kind, QRBTraceLine::kRecord) << escaped.reason;
  // The length keeps the NUL and the b after it in the expected text; without it the comparison
  // would be with "a" alone.
  EXPECT_EQ(escaped.type, std::string("a\0b", 3));
}

// A number too large is quoted by its first few dozen digits, like every
// other echo of the input.
TEST(TraceLine, ANumberTooLargeIsEchoedShort) {
  // A number of 100000 digits is far beyond the range of a double, which ends near 1.8e308, so it
  // overflows and is not merely rounded.
  const std::string digits(100000, '9');
  // In the second line the number stands where a text belongs, yet the overflow is what gets
  // reported: the number fails while it is being read, before the type of the member is judged.
  for (const std::string& line :
       {R"({"type":"env:status_event","message":{"values":[[1,)" + digits + "]]}}",
        R"({"type":"env:status_event","time":)" + digits + R"(,"message":{}})"}) {
    const QRBTraceLine parsed = parseTraceLine(line);
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRefused);
    EXPECT_NE(parsed.reason.find("number overflow parsing '" + digits.substr(0, 40) + "...'"),
              std::string::npos)
        << parsed.reason.substr(0, 300);
    EXPECT_LT(parsed.reason.size(), 200u);
  }
}

}  // namespace
