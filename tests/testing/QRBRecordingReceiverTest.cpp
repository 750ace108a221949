// The recording receiver: every record and loss, in order, and a bounded wait.
#include "QRBTesting/QRBRecordingReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBTesting/QRBRunTogether.h"

namespace {

// The tests use source to tell publishers or phases apart and sequence to number the records
// within one. The comparison is what lets whole vectors of records be checked at once.
struct Record {
  int source = 0;
  int sequence = 0;
  bool operator==(const Record& other) const {
    return source == other.source && sequence == other.sequence;
  }
};
using Recorder = QRB::QRBRecordingReceiver<Record>;
using std::chrono::milliseconds;

boost::intrusive_ptr<Recorder> makeRecorder() {
  return boost::intrusive_ptr<Recorder>(new Recorder);
}

TEST(RecordingReceiverTest, KeepsEveryRecordAndLossInOrder) {
  QRB::QRBDispatcher<Record> dispatcher;
  auto recorder = makeRecorder();
  // The same receiver is subscribed under two different numbers, which makes two entries instead
  // of replacing the first.
  dispatcher.subscribe(recorder, 0);
  dispatcher.subscribe(recorder, 5);  // a second entry: every record twice
  const QRB::QRBEID lost = QRB::QRBEID::generate();
  dispatcher.handleEvent(Record{1, 1});
  dispatcher.handleEventLoss(lost);
  dispatcher.handleEvent(Record{1, 2});
  // Each event goes to both entries before the next one is handled, so the duplicates stand side
  // by side: 1, 1, 2, 2 and not 1, 2, 1, 2.
  EXPECT_EQ(recorder->records(), (std::vector<Record>{{1, 1}, {1, 1}, {1, 2}, {1, 2}}));
  EXPECT_EQ(recorder->losses(), (std::vector<QRB::QRBEID>{lost, lost}));
  EXPECT_EQ(recorder->count(), 4u);

  // Taken before clear() so that the check below can tell a copy from a view of the recorder's own
  // storage.
  const std::vector<Record> kept = recorder->records();
  recorder->clear();
  EXPECT_EQ(recorder->count(), 0u);
  EXPECT_TRUE(recorder->losses().empty());
  EXPECT_EQ(kept.size(), 4u) << "records() is a copy";
  dispatcher.unsubscribeAll();
}

TEST(RecordingReceiverTest, RecordsGenericEventsWithTheirPayloads) {
  QRB::QRBDispatcher<QRB::QRBEvent> dispatcher;
  boost::intrusive_ptr<QRB::QRBRecordingReceiver<QRB::QRBEvent>> recorder(
      new QRB::QRBRecordingReceiver<QRB::QRBEvent>);
  dispatcher.subscribe(recorder, 0);
  const auto payload = boost::make_shared<QRB::QRBEventData>();
  dispatcher.handleEvent(QRB::QRBEvent(payload));
  ASSERT_EQ(recorder->count(), 1u);
  // Compares pointers: the recorded event refers to the very payload that was published, not to an
  // equal copy.
  EXPECT_EQ(recorder->records()[0].getPayload(), payload);
  dispatcher.unsubscribeAll();
}

TEST(RecordingReceiverTest, WaitForTellsWhetherTheRecordsCameWithinTheBound) {
  auto recorder = makeRecorder();
  // Zero records are there from the start, so the wait succeeds even with no time allowed.
  EXPECT_TRUE(recorder->waitFor(0, milliseconds(0)));
  EXPECT_FALSE(recorder->waitFor(1, milliseconds(10))) << "nothing came";

  QRB::QRBDispatcher<Record> dispatcher;
  dispatcher.subscribe(recorder, 0);
  std::thread publisher([&] {
    for (int i = 1; i <= 3; ++i) dispatcher.handleEvent(Record{2, i});
  });
  // The bound is generous because a slow machine must not fail the test; it is used up just when
  // the records fail to come.
  EXPECT_TRUE(recorder->waitFor(3, std::chrono::seconds(30)));
  publisher.join();
  EXPECT_EQ(recorder->records(), (std::vector<Record>{{2, 1}, {2, 2}, {2, 3}}));
  // The publisher has been joined, so a fourth record cannot come and the wait has to run out.
  EXPECT_FALSE(recorder->waitFor(4, milliseconds(10)));
  dispatcher.unsubscribeAll();
}

// "Wait as long as it takes", written as a bound the steady clock cannot add
// to now without overflow: the wait lasts until the record comes, never ends
// at once with false. Each record arrives from another thread a little later.
TEST(RecordingReceiverTest, ABoundBeyondTheClocksRangeWaitsForTheRecords) {
  auto recorder = makeRecorder();
  QRB::QRBDispatcher<Record> dispatcher;
  dispatcher.subscribe(recorder, 0);
  // Takes the bound as auto so that each duration reaches waitFor in its own type. Converting it
  // to the clock's units is where an overflow could happen.
  const auto waitsFor = [&](auto bound) {
    // Read before the publisher starts; afterwards its record might already be counted, and the
    // wait would be for one that nobody sends.
    const std::size_t next = recorder->count() + 1;
    std::thread publisher([&] {
      // The delay makes it likely that the wait has begun before the record comes. A deadline that
      // overflowed into the past would then end the wait at once with false.
      std::this_thread::sleep_for(milliseconds(20));
      dispatcher.handleEvent(Record{3, static_cast<int>(next)});
    });
    const bool came = recorder->waitFor(next, bound);
    // Joined whatever the wait returned, since destroying a joinable std::thread ends the program.
    publisher.join();
    return came;
  };
  EXPECT_TRUE(waitsFor(std::chrono::seconds::max()));
  EXPECT_TRUE(waitsFor(std::chrono::hours::max()));
  EXPECT_TRUE(waitsFor(std::chrono::hours(24 * 365 * 1000)));  // a thousand years
  EXPECT_TRUE(waitsFor(std::chrono::duration<double>(1e300)));
  // Bounds of 0 or less only look, whatever their type.
  EXPECT_FALSE(recorder->waitFor(100, std::chrono::seconds::min()));
  // The four waits above left four records, so asking for 4 succeeds without any waiting, while
  // asking for 100 just before could not.
  EXPECT_TRUE(recorder->waitFor(4, std::chrono::duration<double>(-1)));
  dispatcher.unsubscribeAll();
}

// Deliveries on two threads: nothing lost, each thread's records in its order.
TEST(RecordingReceiverTest, DeliveriesOnTwoThreadsAreAllKept) {
  constexpr int kEach = 500;
  QRB::QRBDispatcher<Record> dispatcher;
  auto recorder = makeRecorder();
  dispatcher.subscribe(recorder, 0);
  const auto publish = [&](int source) {
    // source is captured by value because the parameter is gone by the time the returned body
    // runs.
    return [&dispatcher, source] {
      for (int i = 0; i < kEach; ++i) dispatcher.handleEvent(Record{source, i});
    };
  };
  QRB::runTogether(publish(1), publish(2));
  const std::vector<Record> records = recorder->records();
  ASSERT_EQ(records.size(), 2u * kEach);
  // Indexed by source, which is 1 or 2 here, so element 0 stays unused.
  int next[3] = {0, 0, 0};
  for (const Record& r : records) {
    // Records of the two sources may interleave freely, but each source must count up without a
    // gap. After {1,0}, {2,0}, {1,1} the array holds 0, 2, 1, and the next record of source 1 must
    // have sequence 2.
    ASSERT_EQ(r.sequence, next[r.source]) << "source " << r.source;
    ++next[r.source];
  }
  dispatcher.unsubscribeAll();
}

}  // namespace
