#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBMakeReceiver.h"

namespace {

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;

std::atomic<int> liveCaptures{0};

TEST(MakeReceiverTest, CallablesReceiveRecordsAndLosses) {
  Dispatcher dispatcher;
  std::vector<std::string> calls;
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  QRB::QRBSubscription events =
      dispatcher.subscribeScoped(QRB::makeReceiver<Record>([&](const Record& r) {
                                   calls.push_back("e" + std::to_string(r.value));
                                 }),
                                 0);
  QRB::QRBSubscription both = dispatcher.subscribeScoped(
      QRB::makeReceiver<Record>(
          [&](const Record& r) { calls.push_back("b" + std::to_string(r.value)); },
          [&](const QRB::QRBEID& lost) { calls.push_back(lost == eid ? "loss" : "wrong eid"); }),
      1);
  dispatcher.handleEvent(Record{7});
  dispatcher.handleEventLoss(eid);  // the first receiver ignores it
  EXPECT_EQ(calls, (std::vector<std::string>{"e7", "b7", "loss"}));
}

TEST(MakeReceiverTest, TheReceiverOwnsItsCallablesForAsLongAsItLives) {
  struct Capture {
    QRBTest::LiveCounter live{liveCaptures};
  };
  int calls = 0;
  auto capture = std::make_unique<Capture>();  // move-only: the callable is moved in
  auto receiver =
      QRB::makeReceiver<Record>([&calls, capture = std::move(capture)](const Record&) { ++calls; });
  EXPECT_EQ(liveCaptures.load(), 1);
  {
    Dispatcher dispatcher;
    dispatcher.subscribe(receiver, 0);
    receiver.reset();  // only the table holds it now
    dispatcher.handleEvent(Record());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(liveCaptures.load(), 1);
  }
  EXPECT_EQ(liveCaptures.load(), 0) << "gone with the receiver";
}

TEST(MakeReceiverTest, CopiesAnLvalueCallable) {
  int calls = 0;
  const auto count = [&calls](const Record&) { ++calls; };
  auto a = QRB::makeReceiver<Record>(count);
  auto b = QRB::makeReceiver<Record>(count);
  EXPECT_NE(a.get(), b.get());
  a->handleEvent(Record());
  b->handleEvent(Record());
  EXPECT_EQ(calls, 2);
}

}  // namespace
