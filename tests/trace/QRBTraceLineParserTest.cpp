// The two readers behind QRBTraceLineParser: the one-pass reader must accept
// exactly the lines the detailed reader accepts, with the same record, on the
// cases where they could part (JSON that one parser reads unlike the other,
// the grammar's edges); and a parser reading line after line into one record
// gives what parseTraceLine gives for each line alone.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTraceLineReaders.h"

namespace {

using QRB::QRBTraceLine;

// Runs one table of trace lines through the fast reader, the detailed reader and the public
// parser, and compares the records they give. The detailed reader serves as the yardstick: the
// first test holds the fast reader to its verdicts, the second holds a reused parser to its
// records, and the third repeats the comparison on four threads. The table is built once, before
// the tests run, with the two small builders that come first, and is only read afterwards. A new
// edge case therefore needs just one new row to be covered by the three tests.
std::string line(const std::string& message) {
  return R"({"type":"agent:alert","message":)" + message + "}";
}

// Builds nested messages, each the only child, with id 1, of the one around it. chain(2) gives
// {"children":[[1,{"children":[[1,{}]]}]]}: two levels of children around an empty innermost
// message. The table uses it at exactly the depth limit, which must pass, and one above, which
// must not.
std::string chain(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"children":[[1,)";
  text += "{}";
  for (std::size_t i = 0; i < levels; ++i) text += "]]}";
  return text;
}

// Compares the reason as well, so two readers that refuse the same line must also explain it in
// the same words. EXPECT rather than ASSERT lets one run show every field that differs.
void expectSameRecord(const QRBTraceLine& a, const QRBTraceLine& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.message.root(), b.message.root());
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.reason, b.reason);
}

const struct {
  const char* name;
  // A std::string and not a C string, because some rows hold NUL bytes that would end a C string
  // early.
  std::string line;
  // True only for lines that give a kRecord. The empty line and the comment are false here too,
  // although parseTraceLine reports such lines as kComment and not as kRefused.
  bool accepted;
} kCases[] = {
    // Accepted by both.
    {"escaped member names", R"({"t\u0079pe":"x","\u006dessage":{"\u006es":1,"type":2}})", true},
    {"minus zero", line(R"({"ns":-0,"type":0,"values":[[1,-0]]})"), true},
    {"texts with escapes", line(R"({"values":[[1,"\u0000\"\\\/\b\f\n\r\t"],[2,"\ud83d\ude00"]]})"),
     true},
    {"UTF-8 texts", line("{\"values\":[[1,\"caf\xc3\xa9 \xf4\x8f\xbf\xbf\"]]}"), true},
    {"escapes of every kind, in names too",
     R"({"\u0074ype":"\"\\\/\b\f\n\r\t","message":{"v\u0061lues":[[1,"\u00E9\uD83D\uDE00\u0800"],)"
     R"([2,{"\u0068ex":"\u0030\u0030"}],[3,"\\"],[4,"\""]]}})",
     true},
    {"hex in both cases", line(R"({"values":[[1,{"hex":"00fFaB"}],[2,{"hex":""}]]})"), true},
    {"extreme numbers",
     line(R"({"ns":4294967295,"type":0,"values":[[4294967295,-2147483648],[1,2147483647]]})"),
     true},
    {"empty lists", line(R"({"values":[],"children":[]})"), true},
    {"every blank", " \t\r\n{ \"type\" : \"x\" ,\n\"message\" :\t{ } }\r\n", true},
    {"the deepest nesting", line(chain(QRB::kMaxMessageTextDepth)), true},
    {"time and host",
     R"({"time":"2026-12-25T23:51:07.1Z","host":"aaaaaaaa-0000-4000-8000-00000000000a",)"
     R"("type":"","message":{}})",
     true},
    {"many values", line(R"({"values":[[1,1],[2,2],[3,3],[4,4],[5,5],[6,6],[7,7],[8,8]]})"), true},
    // Refused by both.
    {"nothing", "", false},
    {"a comment", "# {}", false},
    {"not an object", "[1]", false},
    {"an empty object", "{}", false},
    {"no message", R"({"type":"x"})", false},
    {"no type", R"({"message":{}})", false},
    {"a second object", line("{}") + "{}", false},
    {"a closing brace too many", line("{}") + "}", false},
    {"a word after it", line("{}") + " x", false},
    {"a trailing comma", R"({"type":"x","message":{},})", false},
    {"a NUL byte after it", line("{}") + std::string(1, '\0'), false},
    {"a NUL byte in a blank", std::string("{\"type\":\"x\",\0\"message\":{}}", 25), false},
    {"a raw control byte", line("{\"values\":[[1,\"a\x01\"]]}"), false},
    {"invalid UTF-8", line("{\"values\":[[1,\"\xff\"]]}"), false},
    {"a lone high surrogate", line(R"({"values":[[1,"\ud800"]]})"), false},
    {"a lone low surrogate", line(R"({"values":[[1,"\udc00"]]})"), false},
    {"a bad escape", line(R"({"values":[[1,"\x"]]})"), false},
    {"a short \\u", line(R"({"values":[[1,"\u12"]]})"), false},
    {"a high surrogate before another", line(R"({"values":[[1,"\ud800\udbff"]]})"), false},
    {"a high surrogate at the end", line(R"({"values":[[1,"a\ud800"]]})"), false},
    {"an escaped name that names nothing", R"({"typ\u0065\u0000":"x","message":{}})", false},
    {"a leading zero", line(R"({"ns":01,"type":1})"), false},
    {"a fraction", line(R"({"values":[[1,1.0]]})"), false},
    {"an exponent", line(R"({"values":[[1,1e2]]})"), false},
    {"a number overflowing", line(R"({"values":[[1,1e999]]})"), false},
    {"beyond 64 bits", line(R"({"values":[[18446744073709551616,1]]})"), false},
    {"above 32 bits", line(R"({"values":[[1,2147483648]]})"), false},
    {"id 0", line(R"({"values":[[0,1]]})"), false},
    {"id above 32 bits", line(R"({"children":[[4294967296,{}]]})"), false},
    {"minus one as ns", line(R"({"ns":-1,"type":1})"), false},
    {"minus zero as an id", line(R"({"values":[[-0,1]]})"), false},
    {"ns alone", line(R"({"ns":1})"), false},
    {"a repeated member", R"({"type":"x","type":"x","message":{}})", false},
    {"a repeated key", line(R"({"values":[],"values":[]})"), false},
    {"a repeated value id", line(R"({"values":[[1,1],[1,2]]})"), false},
    {"an unknown key", line(R"({"value":[]})"), false},
    {"a key that starts as a known one", line(R"({"valuesx":[]})"), false},
    {"a member that starts as a known one", R"({"type":"x","messages":{}})", false},
    {"an unknown member", R"({"type":"x","message":{},"x":1})", false},
    {"true", line(R"({"values":[[1,true]]})"), false},
    {"null", line(R"({"values":[[1,null]]})"), false},
    {"a pair of three", line(R"({"values":[[1,2,3]]})"), false},
    {"a pair of one", line(R"({"children":[[1]]})"), false},
    {"a child that is an array", line(R"({"children":[[1,[]]]})"), false},
    {"odd hex", line(R"({"values":[[1,{"hex":"0"}]]})"), false},
    {"hex that is not", line(R"({"values":[[1,{"hex":"0g"}]]})"), false},
    {"hex twice", line(R"({"values":[[1,{"hex":"00","hex":"00"}]]})"), false},
    {"hex and more", line(R"({"values":[[1,{"hex":"00","x":1}]]})"), false},
    {"no hex", line(R"({"values":[[1,{}]]})"), false},
    {"one level too deep", line(chain(QRB::kMaxMessageTextDepth + 1)), false},
    {"a type that is not a text", R"({"type":1,"message":{}})", false},
    {"a time that is not one", R"({"type":"x","time":"2026-02-29T00:00:00Z","message":{}})", false},
    {"a host in upper case",
     R"({"type":"x","host":"AAAAAAAA-0000-4000-8000-00000000000A","message":{}})", false},
    {"a host whose one upper-case digit is F",
     R"({"type":"x","host":"ffffffff-0000-4000-8000-00000000000F","message":{}})", false},
    {"the empty EID as host",
     R"({"type":"x","host":"00000000-0000-0000-0000-000000000000","message":{}})", false},
    {"unclosed", R"({"type":"x","message":{"values":[[1,2])", false},
};

TEST(TraceLineReaders, TheFastReaderAcceptsExactlyWhatTheDetailedOneDoes) {
  // One reader and one record serve the whole table, so anything left over from an earlier row
  // would show up as a difference in a later one.
  QRB::Details::QRBFastTraceLineReader fast;
  QRBTraceLine record;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QRBTraceLine detailed = QRB::Details::readTraceLineInDetail(c.line);
    EXPECT_EQ(detailed.kind == QRBTraceLine::kRecord, c.accepted) << detailed.reason;
    const bool accepted = fast.read(c.line, record);
    EXPECT_EQ(accepted, c.accepted);
    if (accepted) {
      expectSameRecord(record, detailed);
    } else {
      // A line can fail after part of its message was read: in the row with a repeated value id,
      // the first pair [1,1] is valid and the second is not. That first value must not stay behind
      // in the record.
      EXPECT_EQ(record.message.root(), QRB::QRBMessageElement()) << "nothing is left of it";
    }
  }
}

// One parser and one record through every case in turn, then again in the
// other order, so that each line is read into the memory of another.
TEST(TraceLineReaders, AParserReadingLineAfterLineGivesWhatEachLineGivesAlone) {
  QRB::QRBTraceLineParser parser;
  QRBTraceLine record;
  // Pointers into the table, which outlives the test, so that the order can be turned round
  // without copying the lines.
  std::vector<const std::string*> lines;
  for (const auto& c : kCases) lines.push_back(&c.line);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string* text : lines) {
      // The deeply nested rows are long, so a failure shows only the first 80 characters of its
      // line.
      SCOPED_TRACE(text->substr(0, 80));
      parser.parse(*text, record);
      expectSameRecord(record, QRB::Details::readTraceLineInDetail(*text));
      // The message must be back at its root after every line, also after one refused deep inside
      // its children; otherwise the next line would start from a nested position.
      EXPECT_EQ(record.message.depth(), 0u);
    }
    // Turns the order round for the second pass. With rows A, B, C the first pass reads B after A,
    // the second reads B after C, so leftovers are looked for from both neighbours.
    std::vector<const std::string*>(lines.rbegin(), lines.rend()).swap(lines);
  }
}

// A message is rebuilt in the memory of the one before it: whatever the line
// before held where this one holds something else, or nothing, must not show
// through. Every shape is read after every other, into one record.
TEST(TraceLineReaders, EachMessageIsReadIntoTheMemoryOfAnyOtherAsIfAlone) {
  const std::string longText(300, 't');
  std::string manyValues = R"({"values":[)";
  for (int i = 1; i <= 70; ++i) manyValues += (i > 1 ? ",[" : "[") + std::to_string(i) + ",1]";
  manyValues += "]}";
  const std::string shapes[] = {
      line(R"({"ns":1,"type":2,"values":[[1,"a"],[2,3]],"children":[[4,{"ns":5,"type":6}]]})"),
      line(R"({"values":[[1,"a"],[2,3]]})"),
      line(R"({"values":[[2,"b"],[1,4],[3,"c"]]})"),
      line(R"({"values":[[1,5],[2,"e0000000-0000-4000-8000-000000000001"]]})"),
      line(R"({"values":[[1,")" + longText + R"("]]})"),
      line(R"({"values":[[1,{"hex":"00ff"}]]})"),
      line(manyValues),
      line(R"({"children":[[1,{"values":[[1,1]]}],[2,{}],[3,{"children":[[1,{}]]}]]})"),
      line(R"({"children":[[7,{"children":[[8,{"values":[[9,"x"]]}]]}]]})"),
      line(R"({"children":[[1,{"values":[[1,1]]}],[1,{"values":[[1,2]]}]]})"),
      line(chain(20)),
      line("{}"),
      line(R"({"values":[[1,1],[1,2]]})"),  // refused, after any of them
  };
  for (const std::string& before : shapes) {
    for (const std::string& text : shapes) {
      SCOPED_TRACE(before.substr(0, 60) + " then " + text.substr(0, 60));
      QRB::QRBTraceLineParser parser;
      QRBTraceLine record;
      parser.parse(before, record);
      parser.parse(text, record);
      expectSameRecord(record, QRB::Details::readTraceLineInDetail(text));
    }
  }
}

// Heap in use, mapped blocks included (glibc's counts).
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Memory follows the lines being read, not the longest one read so far:
// after a long line and a short one (or a comment), a parser holds what it
// holds after a line as long with nothing in it (its parser's buffers, which
// it keeps for lines up to 1 MiB) and the short one, and besides at most the
// spare elements it keeps (QRBMessageElement::clear), or the message of a
// short line (up to 4 KiB) it keeps whole to read the next one into.
TEST(TraceLineReaders, AfterALongLineAParserHoldsWhatTheShortOneAfterItNeeds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep counts of their own";
#endif
  auto heldAfter = [](const std::string& first, const std::string& then) {
    const std::size_t before = heapInUse();
    QRB::QRBTraceLineParser parser;
    QRBTraceLine record;
    parser.parse(first, record);
    parser.parse(then, record);
    return heapInUse() - before;
  };
  auto pairs = [](const char* second, int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? ",[" : "[") + std::to_string(i) + second;
    return list;
  };
  auto text = [](std::size_t bytes) {
    return line(R"({"values":[[1,")" + std::string(bytes, 't') + R"("]]})");
  };
  const std::size_t kSpares = 192 * 1024;  // a thousand spare elements, and some
  const struct {
    std::string line;
    std::size_t besides;
  } longLines[] = {
      {text(4000), 16 * 1024},
      {text(std::size_t(1) << 21), 16 * 1024},
      {line(R"({"values":[)" + pairs(",1]", 400) + "]}"), 32 * 1024},
      {line(R"({"values":[)" + pairs(",1]", 6000) + "]}"), 16 * 1024},
      {line(R"({"values":[)" + pairs(",1]", 120000) + "]}"), 16 * 1024},
      {line(R"({"children":[)" + pairs(R"(,{"values":[[1,1]]}])", 20000) + "]}"), kSpares},
      {line(R"({"children":[)" + pairs(R"(,{"values":[[1,1]]}])", 60000) + "]}"), kSpares},
  };
  const std::string shortLine = line(R"({"values":[[1,"a"]],"children":[[2,{}]]})");
  for (const auto& longLine : longLines) {
    std::string empty = line("{}");
    empty.resize(longLine.line.size(), ' ');
    for (const std::string& then : {shortLine, std::string("# a comment")}) {
      SCOPED_TRACE(longLine.line.substr(0, 40) + "... " + std::to_string(longLine.line.size()) +
                   " bytes, then " + then);
      EXPECT_LT(heldAfter(longLine.line, then), heldAfter(empty, then) + longLine.besides);
    }
  }
}

// Parsers on several threads at once, each its own (the parser library's
// choice of kernels is made on first use, by whichever thread comes first).
TEST(TraceLineReaders, ParsersOnSeveralThreadsAtOnceEachGiveTheirLines) {
  // Filled before the first thread starts and only read by the threads, so it needs no lock.
  std::vector<QRBTraceLine> expected;
  for (const auto& c : kCases) expected.push_back(QRB::Details::readTraceLineInDetail(c.line));
  std::vector<std::thread> threads;
  // One counter per thread, sized up front: the vector never grows while the threads run, and each
  // writes only its own element. Mismatches are counted there and reported by the main thread.
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // t is captured by value because the loop changes it while the thread is already running. The
    // other captures are references to locals, which stay alive because the threads are joined
    // before the test returns.
    threads.emplace_back([&, t] {
      QRB::QRBTraceLineParser parser;
      QRBTraceLine record;
      for (int round = 0; round < 20; ++round) {
        std::size_t i = 0;
        for (const auto& c : kCases) {
          // Threads 0 and 2 check parseTraceLine, 1 and 3 check their own reused parser. The even
          // threads still run their parser on each line, which keeps both ways in use at the same
          // time.
          const QRBTraceLine alone = t % 2 == 0 ? QRB::parseTraceLine(c.line) : QRBTraceLine();
          parser.parse(c.line, record);
          const QRBTraceLine& got = t % 2 == 0 ? alone : record;
          if (got.kind != expected[i].kind || got.reason != expected[i].reason ||
              got.message.root() != expected[i].message.root()) {
            ++wrong[t];
          }
          ++i;
        }
      }
    });
  }
  // Joining comes before the counters are read; without it the comparison below would race with
  // the threads' writes.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
