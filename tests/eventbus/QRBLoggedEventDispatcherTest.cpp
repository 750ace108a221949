/*
 * Checks how a logged dispatcher passes one event to two receiver tables: the generic side gets
 * the event itself, then the typed side gets the payload if it is of the dispatcher's alert type.
 * Recorders write their names to the fixture's journal, and each expected list fixes both who was
 * called and in what order. Other cases throw, subscribe or delete the dispatcher in the middle of
 * a delivery. A count of live receivers, checked after each test, shows whether one was kept too
 * long.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "EventBusFixtures.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBEvent;
using QRB::QRBResourceAlertData;
using QRB::QRBServerGroupAlertData;
using QRBTest::CallJournal;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;

// A record type that is not an alert.
class OtherRecord : public QRB::QRBEventData {};

// Takes the handle by value and moves it on, so the event holds exactly one reference of its own.
// A null payload is allowed and gives an event without a record.
QRBEvent eventOf(boost::shared_ptr<QRB::QRBEventData> payload) {
  return QRBEvent(std::move(payload));
}

class LoggedDispatcherTest : public ::testing::Test {
 protected:
  // Dispatchers local to a test body are gone by now, so a receiver still counted here has leaked.
  // The journal is a fixture member and outlives the recorders that write to it.
  void TearDown() override { EXPECT_EQ(liveReceivers().load(), 0); }
  CallJournal journal;
};

TEST_F(LoggedDispatcherTest, GenericSideFirstThenTypedSideForMatchingPayloads) {
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  const struct {
    const char* name;
    boost::shared_ptr<QRB::QRBEventData> payload;
    std::vector<std::string> alertSide;     // on QRBLoggedEventDispatcher<QRBAlertData>
    std::vector<std::string> resourceSide;  // on QRBLoggedEventDispatcher<QRBResourceAlertData>
  } cases[] = {
      {"plain alert",
       boost::make_shared<QRBAlertData>(eid, QRBAlertData::AlertWarning),
       {"G", "T"},
       {"G"}},
      {"resource alert",
       boost::make_shared<QRBResourceAlertData>(eid, QRBAlertData::AlertCritical,
                                                "counter_cpu_share_used"),
       {"G", "T"},
       {"G", "T"}},
      {"server-group alert",
       boost::make_shared<QRBServerGroupAlertData>(eid, QRBAlertData::AlertInfo),
       {"G", "T"},
       {"G"}},
      {"foreign record", boost::make_shared<OtherRecord>(), {"G"}, {"G"}},
      {"empty payload", nullptr, {"G"}, {"G"}},
  };
  QRB::QRBLoggedEventDispatcher<QRBAlertData> alerts;
  QRB::QRBLoggedEventDispatcher<QRBResourceAlertData> resources;
  alerts.genericSide().subscribe(makeRecorder<QRBEvent>(journal, "G"), 0);
  // The number -100 would put T before G if both sides shared one ordering. The expected {"G",
  // "T"} therefore proves that numbers rank receivers within a side only.
  alerts.typedSide().subscribe(makeRecorder<QRBAlertData>(journal, "T"), -100);
  // Both sides are base classes with a subscribe of their own; naming the base picks the table,
  // where the lines above use the accessors.
  resources.QRB::QRBDispatcher<QRBEvent>::subscribe(makeRecorder<QRBEvent>(journal, "G"), 0);
  resources.QRB::QRBDispatcher<QRBResourceAlertData>::subscribe(
      makeRecorder<QRBResourceAlertData>(journal, "T"), -100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.handleEvent(eventOf(c.payload));
    // Taking the journal here also empties it, so the next comparison sees only what the resources
    // dispatcher delivered.
    EXPECT_EQ(journal.take(), c.alertSide);
    resources.handleEvent(eventOf(c.payload));
    EXPECT_EQ(journal.take(), c.resourceSide);
  }
}

TEST_F(LoggedDispatcherTest, TypedReceiversGetTheVeryPayloadObject) {
  QRB::QRBLoggedEventDispatcher<QRBAlertData> dispatcher;
  auto typed = makeRecorder<QRBAlertData>(journal, "T");
  dispatcher.typedSide().subscribe(typed, 0);
  auto payload = boost::make_shared<QRBServerGroupAlertData>(QRB::QRBEID::generate(),
                                                             QRBAlertData::AlertWarning);
  const QRBEvent event(payload);
  dispatcher.handleEvent(event);
  // Compares addresses, not contents: the receiver was handed the derived payload itself through
  // its base type, not a sliced copy.
  EXPECT_EQ(typed->lastRecord, payload.get());
  // The two owners are the local handle and the event; a count of 3 would mean that the dispatcher
  // still held one.
  EXPECT_EQ(payload.use_count(), 2) << "the dispatcher released its shared handle";
}

TEST_F(LoggedDispatcherTest, ThrowingGenericReceiverHidesTheEventFromTypedReceivers) {
  QRB::QRBLoggedEventDispatcher<QRBAlertData> dispatcher;
  dispatcher.genericSide().subscribe(
      makeRecorder<QRBEvent>(journal, "G", [](const QRBEvent&) { throw std::runtime_error("no"); }),
      0);
  dispatcher.genericSide().subscribe(makeRecorder<QRBEvent>(journal, "G2"), 1);
  dispatcher.typedSide().subscribe(makeRecorder<QRBAlertData>(journal, "T"), 0);
  auto payload = boost::make_shared<QRBAlertData>();
  EXPECT_THROW(dispatcher.handleEvent(eventOf(payload)), std::runtime_error);
  // G is in the journal because a recorder notes its name before running its callable. The
  // exception then skips G2 on the same side as well as T.
  EXPECT_EQ(journal.take(), std::vector<std::string>{"G"});
  EXPECT_EQ(payload.use_count(), 1);
}

// A receiver on either side deletes the whole dispatcher. The delivery of
// that side finishes over its snapshot; a typed side that is gone is not
// delivered to at all.
TEST_F(LoggedDispatcherTest, DestroyedFromInsideEitherSidesDelivery) {
  const struct {
    const char* name;
    bool fromGenericSide;
    std::vector<std::string> expected;
  } cases[] = {
      {"generic side", true, {"G1", "G2", "G3"}},
      {"typed side", false, {"G1", "G2", "G3", "T1", "T2", "T3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dispatcher = new QRB::QRBLoggedEventDispatcher<QRBAlertData>;
    // Clearing the pointer after the delete lets the test confirm below that the deletion really
    // happened during the delivery.
    auto destroy = [&] {
      delete dispatcher;
      dispatcher = nullptr;
    };
    for (const char* name : {"G1", "G2", "G3"}) {
      dispatcher->genericSide().subscribe(
          makeRecorder<QRBEvent>(journal, name,
                                 [&, name](const QRBEvent&) {
                                   // The middle receiver does the deleting, so G3 shows that the
                                   // delivery carries on afterwards. The name is captured by value
                                   // because the loop variable changes before the callable runs.
                                   if (c.fromGenericSide && std::string(name) == "G2") destroy();
                                 }),
          0);
    }
    for (const char* name : {"T1", "T2", "T3"}) {
      dispatcher->typedSide().subscribe(
          makeRecorder<QRBAlertData>(journal, name,
                                     [&, name](const QRBAlertData&) {
                                       if (!c.fromGenericSide && std::string(name) == "T2")
                                         destroy();
                                     }),
          0);
    }
    // With the generic case, G2 deletes the dispatcher, G3 is still called from the snapshot and
    // no T follows. With the typed case, the generic side is already finished when T2 deletes it,
    // and T3 still runs.
    dispatcher->handleEvent(eventOf(boost::make_shared<QRBAlertData>()));
    EXPECT_EQ(dispatcher, nullptr);
    EXPECT_EQ(journal.take(), c.expected);
    // The snapshot kept the receivers alive past the deletion; once handleEvent has returned, that
    // last hold must be gone too.
    EXPECT_EQ(liveReceivers().load(), 0);
  }
}

// The typed side is empty when handleEvent starts and gains T only while G runs. T still gets the
// same event, which a snapshot of both sides taken up front would prevent.
TEST_F(LoggedDispatcherTest, TypedSnapshotIsTakenAfterTheGenericDelivery) {
  QRB::QRBLoggedEventDispatcher<QRBAlertData> dispatcher;
  dispatcher.genericSide().subscribe(
      makeRecorder<QRBEvent>(journal, "G",
                             [&](const QRBEvent&) {
                               dispatcher.typedSide().subscribe(
                                   makeRecorder<QRBAlertData>(journal, "T"), 0);
                             }),
      0);
  dispatcher.handleEvent(eventOf(boost::make_shared<QRBAlertData>()));
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"G", "T"}));
}

TEST_F(LoggedDispatcherTest, SidesAreSeparateTablesAndEmptyDispatchersDoNothing) {
  QRB::QRBLoggedEventDispatcher<QRBAlertData> dispatcher;
  dispatcher.handleEvent(eventOf(boost::make_shared<QRBAlertData>()));
  dispatcher.handleEvent(QRBEvent());
  dispatcher.genericSide().subscribe(makeRecorder<QRBEvent>(journal, "G"), 0);
  EXPECT_EQ(dispatcher.genericSide().getSubscribers().size(), 1u);
  EXPECT_TRUE(dispatcher.typedSide().getSubscribers().empty());
  // Emptying the typed side must leave the generic receiver in place, which the G from the next
  // event confirms.
  dispatcher.typedSide().unsubscribeAll();
  dispatcher.handleEvent(QRBEvent());
  EXPECT_EQ(journal.take(), std::vector<std::string>{"G"});
}

}  // namespace
