// Allocation failure at every position of parsing a trace line with a parser
// that has read lines before: the failure is a plain std::bad_alloc, nothing
// leaks, and the parser reads every line after it exactly as a new parser
// would, so no half-built message or spare element lingers in it. A failure
// the one-pass reader meets as simdjson's out-of-memory error is no failure
// at all: the detailed reader reads the line instead, to the same record.
#include <gtest/gtest.h>

#include <string>

#include "FailingAllocator.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBTraceLine.h"

namespace {

using QRB::QRBTraceLine;
using QRBTest::FailingAllocator;

std::string eid(int i) { return "e0000000-0000-4000-8000-00000000000" + std::to_string(i); }

std::string statusLine(int i) {
  return R"({"type":"env:status_event","time":"2026-12-25T23:51:07Z","message":{"children":[)"
         R"([1866,{"values":[[1,")" +
         eid(i) + R"("]]}],[1870,{"values":[[1,")" + eid(i + 1) +
         R"("]]}],[1312,{"values":[[1313,1],[1314,0]]}],[1311,{"values":[[1313,0],[1314,0]]}]]}})";
}

void expectSame(const QRBTraceLine& got, const QRBTraceLine& expected, long k) {
  EXPECT_EQ(got.kind, expected.kind) << "k=" << k;
  EXPECT_EQ(got.type, expected.type) << "k=" << k;
  EXPECT_EQ(got.time, expected.time) << "k=" << k;
  EXPECT_EQ(got.reason, expected.reason) << "k=" << k;
  EXPECT_EQ(got.message.root(), expected.message.root()) << "k=" << k;
}

TEST(TraceLineFaultTest, AParserReadsOnAfterAFailedLineAsANewOneWould) {
  const std::string refused = statusLine(1) + " x";
  for (const std::string& line : {statusLine(1), refused}) {
    SCOPED_TRACE(line.substr(line.size() - 20));
    const QRBTraceLine expected = QRB::parseTraceLine(line);
    long k = 0;
    for (;; ++k) {
      const long baseline = FailingAllocator::liveAllocations();
      bool failed = false;
      {
        QRB::QRBTraceLineParser parser;
        QRBTraceLine record;
        // A line before, so that the parser has spares and a record to reuse.
        parser.parse(statusLine(5), record);
        bool threw = false;
        {
          FailingAllocator::ScopedFailure fail(k);
          try {
            parser.parse(line, record);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          failed = FailingAllocator::failed();
        }
        if (threw) {
          for (const std::string& after : {statusLine(3), std::string("# a comment"), refused}) {
            parser.parse(after, record);
            expectSame(record, QRB::parseTraceLine(after), k);
          }
          parser.parse(line, record);
        }
        expectSame(record, expected, k);
      }
      EXPECT_EQ(FailingAllocator::liveAllocations(), baseline) << "leak at k=" << k;
      if (!failed) break;
    }
    EXPECT_GT(k, 0);
  }
}

}  // namespace
