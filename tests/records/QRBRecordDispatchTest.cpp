// The event-bus instantiations of the records, with records as payloads.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>

#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBMakeEvent.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "RecordTestSupport.h"

namespace {

using Log = std::vector<std::string>;

// Records what it was given, in order, into a shared log.
template <class T>
class Recorder : public QRB::QRBReceiver<T> {
 public:
  // The log is held by reference, so it has to outlive the recorders that write to it.
  Recorder(Log& log_, std::string name_) : log(log_), name(std::move(name_)) {}
  void handleEvent(const T& record) override {
    log.push_back(name);
    // Keeps the address and not a copy, so that a test can tell the published object from an equal
    // one. It is good only while that record lives.
    last = &record;
  }
  const T* last = nullptr;

 private:
  Log& log;
  std::string name;
};

// Each side gets a receiver that writes to the same log, so the log shows the order between the
// two sides as well as what reached them.
class StatusDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.genericSide().subscribe(generic, 0);
    dispatcher.typedSide().subscribe(typed, 0);
  }

  // Has to be declared ahead of the recorders, whose initialisers bind to it. Members are
  // destroyed in reverse order, so it also outlives them and the dispatcher.
  Log log;
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> dispatcher;
  boost::intrusive_ptr<Recorder<QRB::QRBEvent>> generic{new Recorder<QRB::QRBEvent>(log, "G")};
  boost::intrusive_ptr<Recorder<QRB::QRBEnvStatusEvent>> typed{
      new Recorder<QRB::QRBEnvStatusEvent>(log, "R")};
};

TEST_F(StatusDispatcherTest, StatusPayloadReachesGenericThenTypedAsTheSameObject) {
  const auto payload = boost::make_shared<QRB::QRBEnvStatusEvent>(
      QRBTest::envEid(), QRBTest::hostEid(), QRB::QRBEnvStatus(1, 0), QRB::QRBEnvStatus(2, 0));
  // `payload` keeps a reference of its own, so the address compared below still belongs to a live
  // record.
  dispatcher.handleEvent(QRB::QRBEvent(payload));
  EXPECT_EQ(log, (Log{"G", "R"}));
  EXPECT_EQ(typed->last, payload.get());
}

TEST_F(StatusDispatcherTest, OtherPayloadsReachTheGenericSideOnly) {
  dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBEnvConfigEvent>()));
  dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBStartupEvent>()));
  // An event without a payload is delivered too: it is the third G.
  dispatcher.handleEvent(QRB::QRBEvent());
  EXPECT_EQ(log, (Log{"G", "G", "G"}));
  EXPECT_EQ(typed->last, nullptr);
}

// makeEvent makes the record from its arguments, as the payload of the event it returns.
TEST_F(StatusDispatcherTest, MakeEventPublishesANewRecord) {
  const QRB::QRBEvent event = QRB::makeEvent<QRB::QRBEnvStatusEvent>(
      QRBTest::envEid(), QRBTest::hostEid(), QRB::QRBEnvStatus(1, 0), QRB::QRBEnvStatus(2, 0));
  const auto* record = dynamic_cast<const QRB::QRBEnvStatusEvent*>(event.getPayload().get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, QRB::QRBEnvStatusEvent(QRBTest::envEid(), QRBTest::hostEid(),
                                            QRB::QRBEnvStatus(1, 0), QRB::QRBEnvStatus(2, 0)));
  // The event is the sole owner, so `record` stays usable for as long as `event` is in scope.
  EXPECT_EQ(event.getPayload().use_count(), 1);
  dispatcher.handleEvent(event);
  EXPECT_EQ(log, (Log{"G", "R"}));
  EXPECT_EQ(typed->last, record);
  // A copy of a record, as well as its fields, makes one.
  dispatcher.handleEvent(QRB::makeEvent<QRB::QRBEnvStatusEvent>(*record));
  // The log is not cleared between the two events, so the copy adds a second G and R to the first
  // pair.
  EXPECT_EQ(log, (Log{"G", "R", "G", "R"}));
}

TEST(AuditDispatcher, IsUsableFromTheHeaderBesidesTheLibrarysMembers) {
  Log log;
  QRB::QRBLoggedEventDispatcher<QRB::QRBAuditEvent> dispatcher;
  boost::intrusive_ptr<Recorder<QRB::QRBAuditEvent>> typed(
      new Recorder<QRB::QRBAuditEvent>(log, "A"));
  // The generic side gets no receiver here, so one delivery leaves a single entry in the log.
  EXPECT_EQ(dispatcher.typedSide().subscribe(typed, 1), 0);
  const auto payload = boost::make_shared<QRB::QRBAuditEvent>();
  dispatcher.handleEvent(QRB::QRBEvent(payload));
  EXPECT_EQ(log, (Log{"A"}));
  EXPECT_EQ(typed->last, payload.get());
}

}  // namespace
