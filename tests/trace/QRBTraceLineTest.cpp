// The trace-line parser in-process: the message is cut out of the line
// exactly, whatever the member order, spacing and string contents.
#include <gtest/gtest.h>

#include <string>

#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceLine.h"

namespace {

using QRB::parseTraceLine;
using QRB::QRBTraceLine;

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
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(QRB::toMessageText(parsed.message.root()), c.message);
    EXPECT_EQ(parsed.message.depth(), 0u);
  }
}

TEST(TraceLine, BlankAndCommentLinesAreSkipped) {
  for (const char* line : {"", "   ", "\t\r", "#", "# a comment", "   # indented {\"type\":"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parseTraceLine(line).kind, QRBTraceLine::kComment);
  }
  EXPECT_EQ(parseTraceLine("x # not a comment").kind, QRBTraceLine::kRefused);
}

TEST(TraceLine, FormattedLinesParseBack) {
  QRB::QRBMessageElement message;
  message.setType(298, 390);
  message.setInt(2300, -2);
  message.setString(2301, std::string("\xff\x00\n\"", 4));
  message.addChild(1866)->setString(1, "}{");
  for (const std::string type : {"agent:alert", "with \"quotes\" and \n", ""}) {
    SCOPED_TRACE(type);
    const std::string line = QRB::formatTraceLine(type, message);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    const QRBTraceLine parsed = parseTraceLine(line);
    ASSERT_EQ(parsed.kind, QRBTraceLine::kRecord) << parsed.reason;
    EXPECT_EQ(parsed.type, type);
    EXPECT_EQ(parsed.message.root(), message);
  }
}

TEST(TraceLine, QuotingForMessagesIsOneBoundedPrintableLine) {
  EXPECT_EQ(QRB::printableQuoted("a\"b\n"), R"("a\"b\x0a")");
  const std::string quoted = QRB::printableQuoted(std::string(200, 'x'), 10);
  EXPECT_EQ(quoted, "\"xxxxxxxxxx...\"");
  // A cut through a multi-byte character keeps the character whole or out.
  EXPECT_EQ(QRB::printableQuoted("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\"\\u00e9...\"");
  EXPECT_EQ(QRB::printableQuoted("\x1b]0;X\x07"), "\"\\x1b]0;X\\x07\"");
}

TEST(TraceLine, ALineStartingWithAByteOrderMarkIsNotJson) {
  const std::string line = "{\"type\":\"agent:alert\",\"message\":{}}";
  ASSERT_EQ(parseTraceLine(line).kind, QRBTraceLine::kRecord);
  const QRBTraceLine marked = parseTraceLine(QRB::kByteOrderMark + line);
  EXPECT_EQ(marked.kind, QRBTraceLine::kRefused);
  EXPECT_EQ(marked.reason.rfind("not valid JSON at byte 0: a byte-order mark", 0), 0u)
      << marked.reason;
  // Elsewhere in the line it is text: inside a string it is part of the text.
  const QRBTraceLine inside =
      parseTraceLine("{\"type\":\"a" + std::string(QRB::kByteOrderMark) + "\",\"message\":{}}");
  ASSERT_EQ(inside.kind, QRBTraceLine::kRecord);
  EXPECT_EQ(inside.type, "a" + std::string(QRB::kByteOrderMark));
}

}  // namespace
