// printableText: input texts as they may be quoted in a one-line message.
#include <gtest/gtest.h>

#include <string>

#include "QRBTrace/QRBPrintable.h"

namespace {

// Checks how raw bytes become printable text: first the escaping with the cut turned off, then the
// cut with its trailing dots. Both tests walk tables that pair an input with its exact expected
// output. The helper here backs up the first table with a check that does not rest on the expected
// texts: it accepts only bytes from 0x20 to 0x7e, so a line feed or a raw UTF-8 byte fails it.
bool isOnePrintableLine(const std::string& text) {
  for (const char c : text) {
    // Bytes from 0x80 up fail whether char is signed or not: 0xc3 is -61 when signed and stops at
    // the first test, 195 when unsigned and stops at the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

TEST(QRBPrintableTest, EscapesEverythingButPrintableAscii) {
  const struct {
    const char* name;
    std::string text;
    std::string printable;
  } cases[] = {
      {"plain", "env:status_event", "env:status_event"},
      {"empty", "", ""},
      {"terminal title sequence",
       "a\x1b]0;X\x07"
       "b",
       "a\\x1b]0;X\\x07b"},
      {"line breaks and tabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"backslash and quote", "\\x1b \"q\"", "\\\\x1b \\\"q\\\""},
      {"two-byte UTF-8", "caf\xc3\xa9", "caf\\u00e9"},
      {"three-byte UTF-8", "\xe2\x82\xac", "\\u20ac"},
      {"four-byte UTF-8 as a surrogate pair", "\xf0\x9f\x98\x80", "\\ud83d\\ude00"},
      // The edges of the Basic Multilingual Plane and of Unicode: one unit up
      // to U+FFFF, a pair from U+10000 to U+10FFFF, bytes beyond.
      {"U+FFFF, the last of the plane", "\xef\xbf\xbf", "\\uffff"},
      {"U+10000, the first beyond it", "\xf0\x90\x80\x80", "\\ud800\\udc00"},
      {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", "\\udbff\\udfff"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"byte-order mark", "\xef\xbb\xbf{", "\\ufeff{"},
      {"C1 control as UTF-8",
       "\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"stray continuation byte", "\x80", "\\x80"},
      {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"cut sequence", "a\xe2\x82", "a\\xe2\\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kNoCut keeps the length limit out of this test, so a mismatch is one of escaping.
    const std::string printable = QRB::printableText(c.text, QRB::kNoCut);
    EXPECT_EQ(printable, c.printable);
    EXPECT_TRUE(isOnePrintableLine(printable));
  }
  EXPECT_EQ(QRB::printableQuoted("a\"b"), "\"a\\\"b\"");
}

TEST(QRBPrintableTest, CutsAfterTheLimitWithoutSplittingACharacter) {
  const struct {
    const char* name;
    std::string text;
    // Counted in input bytes. Limit 3 falls between the two bytes of \xc3\xa9 after "ab", so that
    // character is dropped whole; limit 4 takes it in, though its escape is six characters long.
    std::size_t limit;
    std::string printable;
  } cases[] = {
      {"shorter than the limit", "abc", 3, "abc"},
      {"longer", "abcdef", 3, "abc..."},
      {"a character across the limit stays whole or goes", "ab\xc3\xa9", 3, "ab..."},
      {"a character up to the limit", "ab\xc3\xa9z", 4, "ab\\u00e9..."},
      {"escapes count their input bytes", "\x1b\x1b\x1b", 2, "\\x1b\\x1b..."},
      {"limit 0", "abc", 0, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QRB::printableText(c.text, c.limit), c.printable);
  }
  const std::string huge(100000000, 'x');
  // Each x is one byte in and one byte out, so the size is the default limit plus the three dots.
  EXPECT_EQ(QRB::printableText(huge).size(), QRB::kPrintableEchoBytes + 3);
}

}  // namespace
