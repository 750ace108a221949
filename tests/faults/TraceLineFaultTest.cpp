// Allocation failure at every position of parsing a trace line with a parser
// that has read lines before: the failure is a plain std::bad_alloc, nothing
// leaks, and the parser reads every line after it exactly as a new parser
// would, so no half-built message or spare element lingers in it. A failure
// the one-pass reader meets as simdjson's out-of-memory error is no failure
// at all: the detailed reader reads the line instead, to the same record.
// After a line of the same shape there is nothing to fail: the message is
// rebuilt in the memory of the one before.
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
  // A line before, so that the parser has a record to reuse: one of the same
  // shape, and a smaller one, with a child and a long text fewer.
  const std::string smaller =
      R"({"type":"env:status_event","message":{"children":[[1866,{"values":[[1,"x"]]}]]}})";
  for (const std::string& before : {statusLine(5), smaller}) {
    for (const std::string& line : {statusLine(1), refused}) {
      SCOPED_TRACE(before.substr(before.size() - 20) + " then " + line.substr(line.size() - 20));
      const QRBTraceLine expected = QRB::parseTraceLine(line);
      long k = 0;
      for (;; ++k) {
        const long baseline = FailingAllocator::liveAllocations();
        bool failed = false;
        {
          QRB::QRBTraceLineParser parser;
          QRBTraceLine record;
          parser.parse(before, record);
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
      if (before == statusLine(5) && line == statusLine(1)) {
        EXPECT_EQ(k, 0) << "the same shape again allocates";
      } else {
        EXPECT_GT(k, 0);
      }
    }
  }
}

}  // namespace
