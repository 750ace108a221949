// The trace recorder when memory runs out inside a delivery, at every
// allocation of it in turn: nothing is thrown into the delivery, the event is
// either recorded whole or counted lost, and the trace holds whole lines only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "FailingAllocator.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"

namespace {

using QRBTest::FailingAllocator;

TEST(TraceRecorderMemory, AnAllocationThatFailsInADeliveryLosesThatEventAlone) {
  QRBTest::ScratchDirectory dir;
  QRB::QRBTraceRecorderOptions options = QRBTest::optionsFor(dir.file("agent.jsonl"));
  options.ringLines = 4;
  std::set<int> recordedNumbers;
  int number = 100;
  long positions = 0;
  {
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBTraceRecorder recorder(options);
    QRB::QRBSubscription s = recorder.attach(dispatcher);
    // Two kinds of delivery: the first of a record type (its line start is
    // made then) and a later one; each swept over every allocation.
    for (int round = 0; round < 2; ++round) {
      for (long k = 0;; ++k) {
        const QRB::QRBEvent event = QRBTest::numberedStatusEvent(number);
        const QRB::QRBTraceRecorderStats before = recorder.stats();
        bool threw = false;
        bool failed = false;
        {
          FailingAllocator::ScopedFailure fail(k);
          try {
            dispatcher.handleEvent(event);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          failed = FailingAllocator::failed();
        }
        const QRB::QRBTraceRecorderStats after = recorder.stats();
        SCOPED_TRACE("allocation " + std::to_string(k));
        if (threw) {
          // The dispatcher's own copy of its receivers: the recorder never ran.
          EXPECT_EQ(after.recorded, before.recorded);
          EXPECT_EQ(after.lost, before.lost);
        } else {
          EXPECT_EQ(after.recorded + after.lost, before.recorded + before.lost + 1);
          if (after.recorded > before.recorded) recordedNumbers.insert(number);
        }
        ++number;
        if (!failed) break;
        ++positions;
      }
    }
    EXPECT_EQ(recorder.flush(), 0);
    EXPECT_EQ(recorder.stats().recorded, recordedNumbers.size());
    // A line the ring had no room for is recorded all the same: the ring
    // holds recorded lines, in order, the last one among them.
    ASSERT_EQ(recorder.dump(dir.file("ring.jsonl")), 0);
    const std::vector<int> ring = QRBTest::numbersIn(dir.file("ring.jsonl"));
    ASSERT_FALSE(ring.empty());
    EXPECT_LE(ring.size(), 4u);
    EXPECT_EQ(ring.back(), *recordedNumbers.rbegin());
    EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end()));
    for (const int n : ring) EXPECT_EQ(recordedNumbers.count(n), 1u) << n;
  }
  EXPECT_GT(positions, 4);
  const std::vector<int> inFile = QRBTest::numbersIn(options.path);
  EXPECT_EQ(inFile, std::vector<int>(recordedNumbers.begin(), recordedNumbers.end()));
}

}  // namespace
