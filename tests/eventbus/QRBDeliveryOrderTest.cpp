// Deliveries on one thread that end in another order than they began: fibers (ucontext) that
// each enter a delivery, yield inside a receiver, and are resumed in another order. Every
// delivery keeps its own snapshot; afterwards the thread's deliveries are still protected,
// which a change made from inside one of them shows (ASan: no use of a freed receiver).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventBusFixtures.h"
#include "Fibers.h"
#include "QRBLibCore/QRBDispatcher.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::Fiber;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;

struct Record {
  int value = 0;  // 1: the receiver "yield" yields; 2: "remove" removes "x"
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

TEST(DeliveryOrderTest, DeliveriesOfFibersEndingOutOfOrderEachKeepTheirSnapshot) {
  // Each row: the order in which fibers "a", "b" and "c" are resumed after all three yielded
  // inside their deliveries; between them, a change on this thread, and a delivery of its own.
  const struct {
    const char* name;
    std::vector<int> resumeOrder;
  } cases[] = {
      {"first in, first out", {0, 1, 2}},
      {"the middle one first", {1, 0, 2}},
      {"last in, first out", {2, 1, 0}},
      {"the first last", {1, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallJournal journal;
    Dispatcher dispatcher;
    Handle x = makeRecorder<Record>(journal, "x");
    QRB::QRBReceiver<Record>* const xReceiver = x.get();
    dispatcher.subscribe(makeRecorder<Record>(journal, "yield",
                                              [](const Record& r) {
                                                if (r.value == 1) Fiber::yield();
                                              }),
                         0);
    dispatcher.subscribe(makeRecorder<Record>(journal, "remove",
                                              [&](const Record& r) {
                                                if (r.value == 2) {
                                                  dispatcher.unsubscribe(Handle(xReceiver));
                                                }
                                              }),
                         1);
    dispatcher.subscribe(std::move(x), 2);
    std::vector<std::unique_ptr<Fiber>> fibers;
    for (int f = 0; f < 3; ++f) {
      fibers.push_back(std::make_unique<Fiber>([&] { dispatcher.handleEvent(Record{1}); }));
      fibers.back()->resume();  // inside "yield", holding its snapshot
    }
    dispatcher.subscribe(makeRecorder<Record>(journal, "later"), 3);  // a copy: all three hold it
    for (int f : c.resumeOrder) {
      fibers[static_cast<std::size_t>(f)]->resume();
      ASSERT_TRUE(fibers[static_cast<std::size_t>(f)]->finished());
      dispatcher.handleEvent(Record{0});  // a delivery between the ends of two others
    }
    journal.take();
    // A delivery that removes "x" on its own thread, before "x"'s turn: its snapshot still has
    // "x", which must be left alive for it. Lost slots would leave it unprotected.
    dispatcher.handleEvent(Record{2});
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"yield", "remove", "x", "later"}));
    EXPECT_EQ(liveReceivers().load(), 3) << "\"x\" went with the delivery that held it";
    dispatcher.unsubscribeAll();
    EXPECT_EQ(liveReceivers().load(), 0);
  }
}

}  // namespace
