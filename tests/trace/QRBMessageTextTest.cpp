/*
 * Checks the text form of message elements in both directions: toMessageText writes an element as
 * compact or pretty JSON, and parseMessageText reads such text into a QRBMessageTree. The
 * round-trip tests build an element, write it, read it back and compare both the tree and the
 * text. The refusal tests feed in bad text and check the error by its pointer, its byte offset and
 * a part of its reason, and that a failed read leaves the tree alone. Very deep and very large
 * inputs have tests of their own, as has the printable form of errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "MessageSamples.h"
#include "QRBTrace/QRBMessageText.h"

namespace {

using QRB::kMaxMessageTextDepth;
using QRB::QRBMessageElement;
using QRB::QRBMessageTextError;
using QRB::QRBMessageTextLayout;
using QRB::QRBMessageTree;

constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// The example of the header, which the pretty layout must reproduce.
QRBMessageElement headerExample() {
  QRBMessageElement root;
  root.setType(280, 188);
  root.setInt(1405, -3);
  root.setString(1224, "text");
  // The explicit length keeps the NUL byte, at which a plain literal would end. The byte 0xff
  // never occurs in UTF-8, so this value is written as hex.
  root.setString(1225, std::string("\xff\x00", 2));
  root.addChild(1866)->setString(1, "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab");
  // Uses the id of the child before it: child ids may repeat within an element, value ids may not.
  root.addChild(1866);
  return root;
}

// Compared byte for byte: two blanks for each level, each value pair on a line of its own, an
// empty child as {} and no line feed at the end.
const char kHeaderExamplePretty[] = R"({
  "ns": 280,
  "type": 188,
  "values": [
    [1405, -3],
    [1224, "text"],
    [1225, {"hex": "ff00"}]
  ],
  "children": [
    [1866, {
      "values": [
        [1, "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]
      ]
    }],
    [1866, {}]
  ]
})";

// Reserves the full size first, because the nesting tests repeat a piece a million times.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Pointer of the element `levels` below the root along first children.
std::string chainPath(std::size_t levels) { return repeat("/children/0/1", levels); }

TEST(QRBMessageTextTest, WritesTheDocumentedLayouts) {
  EXPECT_EQ(QRB::toMessageText(headerExample(), QRBMessageTextLayout::kPretty),
            kHeaderExamplePretty);
  EXPECT_EQ(
      QRB::toMessageText(headerExample()),
      R"({"ns":280,"type":188,"values":[[1405,-3],[1224,"text"],[1225,{"hex":"ff00"}]],)"
      R"("children":[[1866,{"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]}],[1866,{}]]})");
  // An element with no type, values or children has no keys at all, so both layouts give the same
  // two characters.
  EXPECT_EQ(QRB::toMessageText(QRBMessageElement()), "{}");
  EXPECT_EQ(QRB::toMessageText(QRBMessageElement(), QRBMessageTextLayout::kPretty), "{}");

  QRBMessageElement nested;
  // Neither level has values or a type, so neither may show an empty "values" list or an "ns" key.
  nested.addChild(1)->addChild(2);
  EXPECT_EQ(QRB::toMessageText(nested), R"({"children":[[1,{"children":[[2,{}]]}]]})");
  EXPECT_EQ(QRB::toMessageText(nested, QRBMessageTextLayout::kPretty),
            "{\n  \"children\": [\n    [1, {\n      \"children\": [\n        [2, {}]\n      ]\n"
            "    }]\n  ]\n}");
}

TEST(QRBMessageTextTest, EveryTreeReadsBackEqualInBothLayouts) {
  using Build = std::function<QRBMessageElement()>;
  const struct {
    const char* name;
    Build build;
  } cases[] = {
      {"empty", [] { return QRBMessageElement(); }},
      {"header example", headerExample},
      {"sample", QRBTest::sampleElement},
      {"annotation (0, 0)",
       [] {
         // Zero is a namespace and type like others here: the pair has to come back from the text
         // as it was set.
         QRBMessageElement e;
         e.setType(0, 0);
         return e;
       }},
      {"largest numbers",
       [] {
         QRBMessageElement e;
         // Goes to the ends of both ranges: ids, namespace and type up to 4294967295, integers
         // from -2147483648 to 2147483647.
         e.setType(kMaxId, kMaxId);
         e.setInt(kMaxId, std::numeric_limits<std::int32_t>::max());
         e.setInt(1, std::numeric_limits<std::int32_t>::min());
         e.addChild(kMaxId)->setType(1, 0);
         return e;
       }},
      {"texts that need escaping",
       [] {
         QRBMessageElement e;
         e.setString(1, "");
         e.setString(2, "quote \" backslash \\ slash /");
         e.setString(3, "\n\t\r\b\f\x01\x1f\x7f");
         // The length of 10 covers three letters, the NUL byte and six more letters; without it
         // the text would end at "nul".
         e.setString(4, std::string("nul\0inside", 10));
         // Holds characters of two, three and four bytes: U+00E9, U+20AC and U+1D11E, then U+FFFF
         // and U+10FFFF, the last ones that three and four bytes can encode.
         e.setString(5, "\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xef\xbf\xbf \xf4\x8f\xbf\xbf");
         // A text that looks like the hex form. It must come back as these characters and not as a
         // single zero byte.
         e.setString(6, "{\"hex\": \"00\"}");
         return e;
       }},
      {"texts that are not UTF-8",
       [] {
         QRBMessageElement e;
         // Each entry breaks UTF-8 in its own way, among them a byte that never occurs, an
         // overlong form, the surrogate U+D800, a sequence cut short, a value above U+10FFFF and a
         // continuation byte with no start.
         const char* bytes[] = {"\xff",     "\xc0\xaf",         "\xed\xa0\x80",
                                "\xe2\x82", "\xf4\x90\x80\x80", "\x80",
                                "abc\xc3",  "\xf5\x80\x80\x80", "\xe0\x80\x80"};
         std::uint32_t id = 1;
         for (const char* b : bytes) e.setString(id++, b);
         // The loop has used ids 1 to 9, so this value gets id 10. It starts with a NUL byte and
         // therefore needs its length.
         e.setString(id, std::string("\x00\xfe", 2));
         return e;
       }},
      {"repeated child ids keep their order",
       [] {
         QRBMessageElement e;
         // Five children share id 7 and differ only in their value, 0 to 4, so a change of their
         // order makes the comparison fail.
         for (std::int32_t i = 0; i < 5; ++i) e.addChild(7)->setInt(1, i);
         e.addChild(3);
         e.addChild(7)->setType(298, 388);
         return e;
       }},
      {"values in write order",
       [] {
         QRBMessageElement e;
         // The ids 9, 2, 5 are neither ascending nor descending, so a writer or reader that sorted
         // them would change the text.
         e.setString(9, "nine");
         e.setInt(2, 2);
         e.setInt(5, -5);
         return e;
       }},
      {"deepest accepted nesting", [] { return QRBTest::chainElement(kMaxMessageTextDepth); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBMessageElement original = c.build();
    for (QRBMessageTextLayout layout :
         {QRBMessageTextLayout::kCompact, QRBMessageTextLayout::kPretty}) {
      const std::string text = QRB::toMessageText(original, layout);
      // Cut to 200 bytes, because the text of the deepest case would swamp a failure message.
      SCOPED_TRACE(text.substr(0, 200));
      QRBMessageTree tree;
      QRBMessageTextError error;
      ASSERT_TRUE(QRB::parseMessageText(text, tree, &error)) << error.toString();
      EXPECT_EQ(tree.root(), original);
      // Writing the tree that was read must give the same bytes again. This also catches a change
      // of order or form that the comparison of elements might not notice.
      EXPECT_EQ(QRB::toMessageText(tree.root(), layout), text);
    }
  }
}

TEST(QRBMessageTextTest, OnlyTextsThatAreNotUtf8AreWrittenAsHex) {
  const struct {
    std::string bytes;
    bool hex;
  } cases[] = {
      {"plain", false},
      {"\xc3\xa9", false},          // two-byte form
      {"\xf4\x8f\xbf\xbf", false},  // U+10FFFF, the last code point
      {"\xee\x80\x80", false},      // private use, after the surrogates
      {"\xc1\xbf", true},           // overlong two-byte form
      {"\xe0\x9f\xbf", true},       // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", true},   // overlong four-byte form
      {"\xed\xbf\xbf", true},       // a surrogate
      {"\xf4\x90\x80\x80", true},   // above U+10FFFF
      {"\xc3", true},               // cut short
      {"\xc3\x28", true},           // bad continuation
      {"a\"\n\xc3\xa9\xff", true},  // bad only at the end, after escapes
  };
  for (const auto& c : cases) {
    QRBMessageElement element;
    element.setString(1, c.bytes);
    const std::string text = QRB::toMessageText(element);
    SCOPED_TRACE(text);
    // The quotes belong to the search: they match the key of the hex form. A quote within a text
    // is written with a backslash before it, so a text cannot produce this match.
    EXPECT_EQ(text.find("\"hex\"") != std::string::npos, c.hex);
    QRBMessageTree tree;
    ASSERT_TRUE(QRB::parseMessageText(text, tree));
    // Whichever form was chosen, the bytes must come back unchanged.
    EXPECT_EQ(tree.root(), element);
  }
}

// Texts are written as the JSON library itself writes strings: every ASCII
// character alone and amid others, and characters beyond ASCII.
TEST(QRBMessageTextTest, TextsAreEscapedAsTheJsonLibraryEscapesThem) {
  std::vector<std::string> texts = {
      "", "plain", "\xc3\xa9t\xc3\xa9", "\xf4\x8f\xbf\xbf\"", "\\\\\"\"/", std::string("a\0b", 3)};
  // Covers all 128 ASCII characters, control characters and 0x7f included. Each one stands alone
  // first, then between a letter and a three-byte character, so that copying the plain stretches
  // around an escape is tested too.
  for (int c = 0; c < 0x80; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back("x" + std::string(1, static_cast<char>(c)) + "\xe2\x82\xac");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    QRBMessageElement element;
    element.setString(1, text);
    // The library's dump() throws on invalid UTF-8, so the list above may hold valid texts only.
    // By default it leaves characters beyond ASCII as they are.
    EXPECT_EQ(QRB::toMessageText(element),
              "{\"values\":[[1," + nlohmann::json(text).dump() + "]]}");
  }
}

TEST(QRBMessageTextTest, ReadsHandWrittenText) {
  // Differs from what the writer produces in ways the reader must accept: blanks around the
  // document, keys in another order, hex digits in capitals and -0 for an integer.
  const char* text = R"(
    { "children": [ [1866, { "values": [[1, {"hex": "C3A9"}]] }] ],
      "type": 188, "values": [ [2, -0], [1, "a"] ], "ns": 280 }  )";
  QRBMessageTree tree;
  QRBMessageTextError error;
  ASSERT_TRUE(QRB::parseMessageText(text, tree, &error)) << error.toString();
  QRBMessageElement expected;
  expected.setType(280, 188);
  expected.setInt(2, 0);
  expected.setString(1, "a");
  // The bytes C3 A9 are valid UTF-8, so the writer would have written them as a text. The reader
  // takes the hex form all the same and stores the same string.
  expected.addChild(1866)->setString(1, "\xc3\xa9");
  EXPECT_EQ(tree.root(), expected);
}

TEST(QRBMessageTextTest, RefusesBadInputAndSaysWhere) {
  const struct {
    const char* name;
    std::string text;
    // A JSON Pointer to the place of the error, empty for the document itself. In a key, "/"
    // becomes "~1" and "~" becomes "~0", so "a/b~c" is shown as "/a~1b~0c". In a pair, index 0 is
    // the id and index 1 the value or element.
    std::string where;
    // Counted in bytes from 0. In {"values":[[1,2],]} the bracket after the stray comma is byte
    // 17. In {"ns":1 "type":2} the token "type" takes bytes 8 to 13, so the offset is 13.
    std::optional<std::size_t> offset;  // syntax errors only
    std::string reasonPart;
  } cases[] = {
      // Malformed JSON: the offset is the last byte of the token the parser
      // gave up on, or the length of the input at an unexpected end.
      {"empty input", "", "", 0, "malformed JSON"},
      {"unexpected end", "{", "", 1, "malformed JSON"},
      {"trailing comma", R"({"values":[[1,2],]})", "/values", 17, "malformed JSON"},
      {"missing comma", "{\"ns\":1 \"type\":2}", "", 13, "malformed JSON"},
      {"control byte in a string", "{\"values\":[[1,\"a\x01\"]]}", "/values/0", 16,
       "malformed JSON"},
      {"invalid UTF-8 in a string", "{\"values\":[[1,\"\xff\"]]}", "/values/0", 15, "UTF-8"},
      {"text after the document", "{} x", "", 3, "malformed JSON"},
      {"a second document", "{}{}", "", 2, "malformed JSON"},
      {"comment", "{/* no */}", "", 1, "malformed JSON"},
      {"number too large for a double", R"({"values":[[1,1e999]]})", "/values/0", 18, "overflow"},
      // The parser takes a NUL byte for the end of its input; outside a text
      // it is an error where it stands, whatever follows.
      {"NUL after the document", std::string("{}\0garbage", 10), "", 2, "unexpected NUL byte"},
      {"NUL after the document and blanks", std::string("{} \0", 4), "", 3,
       "unexpected NUL byte"},
      {"NUL between members", std::string("{\"ns\":1,\0\"type\":2}", 18), "", 8,
       "unexpected NUL byte"},
      {"NUL inside values", std::string("{\"values\":[[1,2],\0]}", 20), "/values", 17,
       "unexpected NUL byte"},
      {"NUL first", std::string("\0{}", 3), "", 0, "unexpected NUL byte"},
      {"NUL in a text", std::string("{\"values\":[[1,\"\0\"]]}", 20), "/values/0", 15,
       "control character U+0000"},
      // Shape and kinds.
      {"root is an array", "[]", "", std::nullopt, "element object"},
      {"root is a number", "1", "", std::nullopt, "element object"},
      {"unknown key", R"({"bogus":1})", "/bogus", std::nullopt, "unknown key \"bogus\""},
      {"key escaped in the pointer", R"({"a/b~c":1})", "/a~1b~0c", std::nullopt, "unknown key"},
      {"repeated key", R"({"ns":1,"type":2,"ns":3})", "/ns", std::nullopt, "appears twice"},
      {"ns without type", R"({"ns":280})", "", std::nullopt, "together"},
      {"type without ns", R"({"children":[[1,{"type":188}]]})", "/children/0/1", std::nullopt,
       "together"},
      {"negative ns", R"({"ns":-1,"type":1})", "/ns", std::nullopt, "0 to 4294967295"},
      {"ns too large", R"({"ns":4294967296,"type":1})", "/ns", std::nullopt, "0 to 4294967295"},
      {"fractional type", R"({"ns":1,"type":1.5})", "/type", std::nullopt, "0 to 4294967295"},
      {"type as text", R"({"ns":1,"type":"188"})", "/type", std::nullopt, "0 to 4294967295"},
      {"values is an object", R"({"values":{}})", "/values", std::nullopt, "array"},
      {"children is null", R"({"children":null})", "/children", std::nullopt, "array"},
      {"value item is not a pair", R"({"values":[1]})", "/values/0", std::nullopt, "pair"},
      {"child item is not a pair", R"({"children":[{}]})", "/children/0", std::nullopt, "pair"},
      // Ids.
      {"value id 0", R"({"values":[[0,1]]})", "/values/0/0", std::nullopt, "1 to 4294967295"},
      {"value id too large", R"({"values":[[4294967296,1]]})", "/values/0/0", std::nullopt,
       "1 to 4294967295"},
      {"negative value id", R"({"values":[[-1,1]]})", "/values/0/0", std::nullopt,
       "1 to 4294967295"},
      {"fractional value id", R"({"values":[[1.0,1]]})", "/values/0/0", std::nullopt,
       "1 to 4294967295"},
      {"value id as text", R"({"values":[["1",1]]})", "/values/0/0", std::nullopt,
       "1 to 4294967295"},
      {"child id 0", R"({"children":[[0,{}]]})", "/children/0/0", std::nullopt, "1 to 4294967295"},
      {"child id beyond 64 bits", R"({"children":[[18446744073709551616,{}]]})", "/children/0/0",
       std::nullopt, "1 to 4294967295"},
      {"repeated value id", R"({"values":[[1,2],[3,4],[1,"x"]]})", "/values/2/0", std::nullopt,
       "value id 1 appears twice"},
      {"repeated value id after hex", R"({"values":[[1,{"hex":"00"}],[1,2]]})", "/values/1/0",
       std::nullopt, "appears twice"},
      // Values.
      {"fraction", R"({"values":[[1,1.5]]})", "/values/0/1", std::nullopt, "fraction"},
      {"exponent", R"({"values":[[1,1e3]]})", "/values/0/1", std::nullopt, "fraction or exponent"},
      {"above int32", R"({"values":[[1,2147483648]]})", "/values/0/1", std::nullopt,
       "-2147483648 to 2147483647"},
      {"below int32", R"({"values":[[1,-2147483649]]})", "/values/0/1", std::nullopt,
       "-2147483648 to 2147483647"},
      {"beyond 64 bits", R"({"values":[[1,-99999999999999999999]]})", "/values/0/1", std::nullopt,
       "-2147483648 to 2147483647"},
      {"true", R"({"values":[[1,true]]})", "/values/0/1", std::nullopt, "integer, a text"},
      {"null", R"({"values":[[1,null]]})", "/values/0/1", std::nullopt, "integer, a text"},
      {"array", R"({"values":[[1,[2]]]})", "/values/0/1", std::nullopt, "integer, a text"},
      {"object without hex", R"({"values":[[1,{}]]})", "/values/0/1", std::nullopt, "\"hex\""},
      {"object with another key", R"({"values":[[1,{"text":"a"}]]})", "/values/0/1/text",
       std::nullopt, "unknown key"},
      {"hex with a bad digit", R"({"values":[[1,{"hex":"0g"}]]})", "/values/0/1/hex", std::nullopt,
       "hex digits"},
      {"hex of odd length", R"({"values":[[1,{"hex":"abc"}]]})", "/values/0/1/hex", std::nullopt,
       "hex digits"},
      {"hex as number", R"({"values":[[1,{"hex":12}]]})", "/values/0/1/hex", std::nullopt,
       "hex digits"},
      {"hex twice", R"({"values":[[1,{"hex":"00","hex":"01"}]]})", "/values/0/1/hex", std::nullopt,
       "appears twice"},
      // Pairs.
      {"empty value pair", R"({"values":[[]]})", "/values/0", std::nullopt, "an id and a value"},
      {"value pair without value", R"({"values":[[1]]})", "/values/0", std::nullopt,
       "an id and a value"},
      {"value pair with three items", R"({"values":[[1,2,3]]})", "/values/0/2", std::nullopt,
       "exactly two"},
      {"child pair without element", R"({"children":[[1]]})", "/children/0", std::nullopt,
       "an id and an element"},
      {"child pair with three items", R"({"children":[[1,{},{}]]})", "/children/0/2", std::nullopt,
       "exactly two"},
      {"child is not an object", R"({"children":[[1,[]]]})", "/children/0/1", std::nullopt,
       "element object"},
      {"error deep inside", R"({"children":[[1,{}],[2,{"values":[[2,2],[3,[]]]}]]})",
       "/children/1/1/values/1/1", std::nullopt, "integer, a text"},
      // Depth.
      {"one level too deep", QRB::toMessageText(QRBTest::chainElement(kMaxMessageTextDepth + 1)),
       chainPath(kMaxMessageTextDepth + 1), std::nullopt, "deeper than 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so that the check for an empty root below cannot be upset by an
    // earlier case.
    QRBMessageTree tree;
    QRBMessageTextError error;
    EXPECT_FALSE(QRB::parseMessageText(c.text, tree, &error));
    EXPECT_EQ(error.where, c.where);
    // Compares the optionals themselves: an error of shape, which has no offset in the table, must
    // not report one.
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << error.reason;
    // Nothing read before the error may show up in the tree.
    EXPECT_EQ(tree.root(), QRBMessageElement());
  }
}

// Nesting far beyond the limit is refused where it first goes wrong, without
// the parser or the reader taking a stack frame per bracket.
TEST(QRBMessageTextTest, RefusesVeryDeepNestingWithoutExhaustingTheStack) {
  // One frame per bracket would mean a million frames, far more than a usual stack holds.
  constexpr std::size_t kDepth = 1000000;
  // Where the error lies depends on which rule breaks first. An opening bracket is already no
  // element object, a second brace stands where a key must be, and nested elements are well formed
  // until the level after the deepest one allowed, whether or not they are closed.
  const struct {
    const char* name;
    std::string text;
    std::string where;
    std::string reasonPart;
  } cases[] = {
      {"brackets", std::string(kDepth, '['), "", "element object"},
      {"braces", std::string(kDepth, '{'), "", "malformed JSON"},
      {"elements", repeat(R"({"children":[[1,)", kDepth), chainPath(kMaxMessageTextDepth + 1),
       "deeper than 64"},
      {"elements, closed", repeat(R"({"children":[[1,)", kDepth) + "{}" + repeat("]]}", kDepth),
       chainPath(kMaxMessageTextDepth + 1), "deeper than 64"},
      {"a value", R"({"values":[[1,)" + std::string(kDepth, '['), "/values/0/1", "integer, a text"},
      {"a value id", R"({"values":[)" + std::string(kDepth, '['), "/values/0/0", "1 to 4294967295"},
      {"objects in keys", repeat(R"({"a":)", kDepth), "/a", "unknown key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessageTree tree;
    QRBMessageTextError error;
    EXPECT_FALSE(QRB::parseMessageText(c.text, tree, &error));
    EXPECT_EQ(error.where, c.where);
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << error.reason;
    // A reason that quoted the nested input would be up to millions of bytes long.
    EXPECT_LT(error.reason.size(), 200u) << "the reason echoes the input";
  }
}

TEST(QRBMessageTextTest, TreesDeeperThanTheLimitAreWrittenButNotReadBack) {
  // The limit holds for reading alone: the writer has to cope with 200000 levels.
  const QRBMessageElement deep = QRBTest::chainElement(200000);
  const std::string text = QRB::toMessageText(deep);
  // The opening of the first level, {"children":[[1, is 16 bytes long.
  EXPECT_EQ(text.compare(0, 16, R"({"children":[[1,)"), 0);
  QRBMessageTree tree;
  QRBMessageTextError error;
  EXPECT_FALSE(QRB::parseMessageText(text, tree, &error));
  // With a limit of 64, the element 65 levels below the root is the first one refused, so the
  // pointer has 65 steps.
  EXPECT_EQ(error.where, chainPath(kMaxMessageTextDepth + 1));
}

TEST(QRBMessageTextTest, AFailedReadLeavesTheTreeAsItWas) {
  QRBMessageTree tree{QRBTest::sampleElement()};
  // Moves the cursor and the selected namespace off their starting values. Otherwise the checks
  // after the failed read could not tell a kept state from a reset one.
  ASSERT_EQ(tree.enterChild(10), 0);
  ASSERT_EQ(tree.setNamespace(280), 0);
  const QRBMessageElement before = tree.root();

  // Fails late, after most of a tree has been read.
  const std::string text = R"({"values":[[1,1]],"children":[[1,{}],[2,{"values":[[1,true]]}]]})";
  EXPECT_FALSE(QRB::parseMessageText(text, tree));
  EXPECT_EQ(tree.root(), before);
  // The cursor holds the index of the child at each level, not its id: child 10 is the first
  // child, so its entry is 0.
  EXPECT_EQ(tree.cursor(), (std::vector<std::size_t>{0}));
  EXPECT_EQ(tree.selectedNamespace(), 280u);

  // Success replaces everything, the cursor and the namespace included.
  ASSERT_TRUE(QRB::parseMessageText(R"({"values":[[5,5]]})", tree));
  EXPECT_EQ(tree.root().findInt(5), 5);
  EXPECT_EQ(tree.root().childCount(), 0u);
  // The cursor is back at the root, since its old path need not exist in the new tree.
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.selectedNamespace(), 0u);
}

TEST(QRBMessageTextTest, ErrorsReadAsOneLine) {
  QRBMessageTree tree;
  QRBMessageTextError error;
  ASSERT_FALSE(QRB::parseMessageText(R"({"values":[[1,true]]})", tree, &error));
  // An error of shape has no offset and is shown with its pointer alone.
  EXPECT_EQ(error.toString(),
            "at /values/0/1: a value must be an integer, a text or {\"hex\": ...}");

  ASSERT_FALSE(QRB::parseMessageText(R"({"values":[[1 2]]})", tree, &error));
  // A syntax error shows the byte first and the pointer in brackets. The 2 without a comma before
  // it is byte 14. rfind with position 0 tests for a prefix, which leaves the parser's own wording
  // after it open.
  EXPECT_EQ(error.toString().rfind("at byte 14 (in /values/0): malformed JSON: ", 0), 0u)
      << error.toString();

  ASSERT_FALSE(QRB::parseMessageText("[", tree, &error));
  // An empty pointer is shown as "the document". The array is refused at its opening bracket,
  // before the missing end of the input is noticed.
  EXPECT_EQ(error.toString(), "at the document: the document must be an element object {...}");

  ASSERT_FALSE(QRB::parseMessageText(std::string("{}\0x", 4), tree, &error));
  // The explicit length of 4 puts the NUL and the "x" into the input. The error is at the NUL,
  // byte 2.
  EXPECT_EQ(error.toString(), "at byte 2 (in the document): malformed JSON: unexpected NUL byte");

  // The echo of the input is cut short and shows stray bytes as escapes.
  ASSERT_FALSE(QRB::parseMessageText("{\"values\":[[1,\"" + std::string(100, 'a') + "\xff\"]]}",
                                     tree, &error));
  // The bad byte comes after 100 letters. Raw it must not appear at all, and the dots show that
  // the echo was shortened.
  EXPECT_EQ(error.reason.find('\xff'), std::string::npos);
  EXPECT_NE(error.reason.find("..."), std::string::npos) << error.reason;
  ASSERT_FALSE(QRB::parseMessageText("{\"values\":[[1,\"\xfe\"]]}", tree, &error));
  EXPECT_NE(error.reason.find("\\xfe"), std::string::npos) << error.reason;
}

// Keys and echoed tokens come from the input; the error must still be one
// line of printable ASCII, whatever they hold.
TEST(QRBMessageTextTest, ErrorsQuoteTheInputPrintably) {
  const struct {
    const char* name;
    std::string text;
    std::string where;
    std::string reasonPart;
  } cases[] = {
      {"terminal sequence in a key", R"({"a\u001b]0;X\u0007b":1})", "/a\\x1b]0;X\\x07b",
       "unknown key \"a\\x1b]0;X\\x07b\""},
      {"line break in a key", R"({"a\nb":1})", "/a\\x0ab", "unknown key \"a\\x0ab\""},
      {"non-ASCII key", "{\"caf\xc3\xa9\":1}", "/caf\\u00e9", "unknown key"},
      {"repeated key with a quote", R"({"hex":1})", "/hex", "unknown key \"hex\""},
      {"escape in a hex object's key", R"({"values":[[1,{"\u001b":1}]]})", "/values/0/1/\\x1b",
       "unknown key \"\\x1b\""},
      {"long key", "{\"" + std::string(5000, 'k') + "\":1}", "/" + std::string(40, 'k') + "...",
       "unknown key"},
      // Found by fuzzing: the token a syntax error echoes may itself hold the
      // "'; " that follows the echo in the parser's message.
      {"echo holding the parser's separator", "{\"a'; b\xa4" + std::string(100, 'c') + "\":1}", "",
       "malformed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessageTree tree;
    QRBMessageTextError error;
    ASSERT_FALSE(QRB::parseMessageText(c.text, tree, &error));
    EXPECT_EQ(error.where, c.where);
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << error.reason;
    const std::string line = error.toString();
    for (const char ch : line) {
      // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it
      // is not, they fail the upper one.
      ASSERT_TRUE(ch >= 0x20 && ch <= 0x7e) << "byte " << int(ch) << " in " << line;
    }
    // The long key shows why this matters: of its 5000 letters only 40 and three dots are kept, in
    // the pointer as well as in the reason.
    EXPECT_LT(line.size(), 200u);
  }

  // A syntax error echoes the token it read: cut, and printable.
  QRBMessageTree tree;
  QRBMessageTextError error;
  // The bytes C2 9B are valid UTF-8 for U+009B, a control character beyond ASCII. The syntax error
  // comes only at the 0xff after a thousand letters, so the echo has to be both cut and escaped.
  ASSERT_FALSE(QRB::parseMessageText(
      "{\"values\":[[1,\"\xc2\x9b" + std::string(1000, 'x') + "\xff\"]]}", tree, &error));
  // The echoed token starts with the opening quote of the text, which is itself shown with a
  // backslash.
  EXPECT_NE(error.reason.find("last read: '\\\"\\u009bxxx"), std::string::npos) << error.reason;
  EXPECT_EQ(error.reason.find('\xc2'), std::string::npos);
  EXPECT_LT(error.reason.size(), 200u) << error.reason;
}

// Large elements read whole, and the check for repeated ids finds a repeat
// wherever it is.
TEST(QRBMessageTextTest, LargeElementsReadWholeAndRepeatsAreFoundAnywhere) {
  constexpr std::uint32_t kCount = 100000;
  std::string values;
  std::string children;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    if (i > 0) {
      values += ',';
      children += ',';
    }
    // Ids in an order that is neither ascending nor descending.
    const std::uint32_t id = (i * 7919u) % kCount + 1;
    values += "[" + std::to_string(id) + "," + std::to_string(i) + "]";
    // The child ids go round 1, 2, 3. Such repeats are allowed and must not trip the check that
    // guards value ids.
    children += "[" + std::to_string(i % 3 + 1) + ",{}]";
  }
  const std::string text = "{\"values\":[" + values + "],\"children\":[" + children + "]}";
  QRBMessageTree tree;
  QRBMessageTextError error;
  ASSERT_TRUE(QRB::parseMessageText(text, tree, &error)) << error.toString();
  ASSERT_EQ(tree.root().values().size(), kCount);
  // The last id is 92082, so the values were kept in the order of the text up to the end.
  EXPECT_EQ(tree.root().values()[kCount - 1].id, ((kCount - 1) * 7919u) % kCount + 1);
  EXPECT_EQ(tree.root().findInt(1), 0) << "id 1 is written first";
  EXPECT_EQ(tree.root().childCount(), kCount);
  EXPECT_EQ(QRB::toMessageText(tree.root()), text);

  // The same values with the id of the first one again at the end.
  const std::string repeated = "{\"values\":[" + values + ",[1,-1]]}";
  ASSERT_FALSE(QRB::parseMessageText(repeated, tree, &error));
  // The added pair has index 100000, and the step 0 after it points at the id.
  EXPECT_EQ(error.where, "/values/" + std::to_string(kCount) + "/0");
  EXPECT_EQ(error.reason, "value id 1 appears twice");
}

// The reason of a number too large for a double quotes the literal cut short,
// in the reader's own error and in jsonSyntaxReason.
TEST(QRBMessageTextTest, ANumberTooLargeIsEchoedShort) {
  // A double ends near 1.8e308, so a number of 100000 digits overflows.
  const std::string digits(100000, '9');
  QRBMessageTree tree;
  QRBMessageTextError error;
  ASSERT_FALSE(QRB::parseMessageText("{\"values\":[[1," + digits + "]]}", tree, &error));
  // The text before the digits is 14 bytes long, so they take bytes 14 to 100013. The offset is
  // that of the last one.
  EXPECT_EQ(error.offset, 100013u);
  EXPECT_EQ(error.reason,
            "malformed JSON: number overflow parsing '" + digits.substr(0, 40) + "...'");
  EXPECT_LT(error.toString().size(), 200u);

  // The library's bracketed tag at the front is dropped. The escape character stands after the
  // digits, beyond the cut at 40 characters, and so does not show up.
  EXPECT_EQ(QRB::jsonSyntaxReason("[json.exception.out_of_range.406] number overflow parsing '" +
                                  digits + "\x1b'"),
            "number overflow parsing '" + digits.substr(0, 40) + "...'");
  // The literal is split because a \x escape takes in all hex digits that follow, here the 999.
  // The number is short enough to be quoted whole, with its control character made visible.
  EXPECT_EQ(QRB::jsonSyntaxReason("[json.exception.out_of_range.406] number overflow parsing "
                                  "'1e\x1b"
                                  "999'"),
            "number overflow parsing '1e\\x1b999'");
}

}  // namespace
