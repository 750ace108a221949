// QRB::waitForDeliveries, in the build with the protocol's seam (ProtocolSeam.h), whose
// kWaiting point tells that the waiter found something in progress and waits for it. Another
// thread holds a receiver "kept" in each of the ways a delivery or a change can hold one; the
// test removes it from the table, so that only that hold keeps it, and checks that the waiter
// returns only after the hold is gone and the receiver with it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EventBusFixtures.h"
#include "LiveCounter.h"
#include "NoMembarrier.h"
#include "ProtocolSeam.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBLibCore/QRBDispatcher.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::Gate;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;
using QRBTest::Point;
using QRBTest::Seam;
using QRBTest::Signal;
using QRBTest::Stop;

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

const bool seamInstalled = Seam::installed();

// Calls `action` when the thread that made it ends, after the thread gave its record back.
class AtThreadEnd {
 public:
  explicit AtThreadEnd(std::function<void()> action_) : action(std::move(action_)) {}
  ~AtThreadEnd() { action(); }

 private:
  std::function<void()> action;
};

// Runs waitForDeliveries on a thread of its own, noting when it starts to wait and what is left
// alive when it returns.
class Waiter {
 public:
  Waiter()
      : thread([this] {
          Seam::onPoint() = [this](Point at) {
            if (at == Point::kWaiting) waiting.set();
          };
          QRB::waitForDeliveries();
          aliveOnReturn = liveReceivers().load();
          returned.set();
        }) {}
  ~Waiter() { thread.join(); }

  // Whether it began to wait (true) or returned (false), whichever came first.
  bool waits() {
    for (;;) {
      if (waiting.isSet()) return true;
      if (returned.isSet()) return false;
      std::this_thread::yield();
    }
  }

  Signal waiting;
  Signal returned;
  int aliveOnReturn = -1;

 private:
  std::thread thread;
};

class WaitForDeliveriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(seamInstalled); }
  void TearDown() override {
    Seam::onPoint() = nullptr;
    EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked";
  }

  CallJournal journal;
};

TEST_F(WaitForDeliveriesTest, WaitsForEveryKindOfHoldOnAnotherThread) {
  enum class Hold { kSlot, kPastTheSlots, kWithoutARecord, kRecheckedAfterAChange, kChange };
  const struct {
    const char* name;
    Hold hold;
  } cases[] = {
      {"a delivery in a hazard slot", Hold::kSlot},
      {"a delivery nested deeper than its thread's slots (a counted reference)",
       Hold::kPastTheSlots},
      {"a delivery of a thread that gave its record back (a counted reference)",
       Hold::kWithoutARecord},
      {"a delivery whose announcement met a change", Hold::kRecheckedAfterAChange},
      {"a change releasing the receiver, whose destructor blocks", Hold::kChange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate held;
    Signal kept;
    Dispatcher dispatcher;
    // "kept" is held by what the other thread does; "blocker" stops that thread inside it.
    class Kept : public QRB::QRBReceiver<Record> {
     public:
      explicit Kept(std::function<void()> onDestroy_) : onDestroy(std::move(onDestroy_)) {}
      ~Kept() override {
        if (onDestroy) onDestroy();
      }
      void handleEvent(const Record&) override {}

     private:
      std::function<void()> onDestroy;
      QRBTest::LiveCounter counter{liveReceivers()};
    };
    Handle keptHandle(new Kept(c.hold == Hold::kChange ? std::function<void()>([&] {
      kept.set();
      held.arrive();
    })
                                                       : std::function<void()>()));
    QRB::QRBReceiver<Record>* const keptReceiver = keptHandle.get();
    const int depth = c.hold == Hold::kPastTheSlots ? static_cast<int>(QRB::Details::kHazardSlots) : 0;
    // Record{-1} passes; the others nest `depth` deep and stop the innermost delivery.
    dispatcher.subscribe(makeRecorder<Record>(journal, "blocker",
                                              [&](const Record& r) {
                                                if (r.value < 0) return;
                                                if (r.value < depth) {
                                                  dispatcher.handleEvent(Record{r.value + 1});
                                                  return;
                                                }
                                                kept.set();
                                                held.arrive();
                                              }),
                         0);
    dispatcher.subscribe(keptHandle, 1);
    keptHandle.reset();
    std::thread other;
    Stop announced;
    switch (c.hold) {
      case Hold::kSlot:
      case Hold::kPastTheSlots:
        other = std::thread([&] { dispatcher.handleEvent(Record()); });
        break;
      case Hold::kWithoutARecord:
        other = std::thread([&] {
          thread_local AtThreadEnd deliverAtEnd([&] { dispatcher.handleEvent(Record()); });
          dispatcher.handleEvent(Record{-1});  // the thread's record, given back before the end
        });
        break;
      case Hold::kRecheckedAfterAChange:
        other = std::thread([&] {
          Seam::stopOnceAt(Point::kEnterAnnounced, announced);
          dispatcher.handleEvent(Record());
        });
        announced.reached.wait();
        dispatcher.subscribe(makeRecorder<Record>(journal, "late"), 2);  // a copy, handed over
        announced.resume.set();
        break;
      case Hold::kChange:
        // The table's references go after the lock, inside the change: "kept" last.
        other = std::thread([&] { dispatcher.unsubscribeAll(); });
        break;
    }
    kept.wait();
    if (c.hold != Hold::kChange) dispatcher.unsubscribe(Handle(keptReceiver));
    const int othersAlive = static_cast<int>(dispatcher.getSubscribers().size());
    {
      Waiter waiter;
      EXPECT_TRUE(waiter.waits()) << "returned while the hold was in progress";
      EXPECT_EQ(liveReceivers().load(), othersAlive + 1) << "\"kept\" is still held";
      held.open();
      waiter.returned.wait();
      EXPECT_EQ(waiter.aliveOnReturn, othersAlive) << "\"kept\" went before the waiter returned";
    }
    other.join();
    dispatcher.unsubscribeAll();
    journal.take();
  }
}

TEST_F(WaitForDeliveriesTest, ReturnsAtOnceWhenNothingIsInProgress) {
  // Deliveries that ended, a thread that ended, and a dispatcher with receivers nobody delivers
  // to: nothing to wait for.
  Dispatcher dispatcher;
  dispatcher.subscribe(makeRecorder<Record>(journal, "a"), 0);
  dispatcher.handleEvent(Record());
  std::thread([&] { dispatcher.handleEvent(Record()); }).join();
  bool waited = false;
  Seam::onPoint() = [&](Point at) { waited = waited || at == Point::kWaiting; };
  QRB::waitForDeliveries();
  EXPECT_FALSE(waited);
  dispatcher.unsubscribeAll();
  journal.take();
}

TEST_F(WaitForDeliveriesTest, FromInsideADeliveryItIsReportedAndDoesNotWaitForItself) {
  Dispatcher dispatcher;
  std::uint64_t reported = 0;
  dispatcher.subscribe(makeRecorder<Record>(journal, "waits",
                                            [&](const Record&) {
                                              const std::uint64_t before =
                                                  QRB::assertionFailureCount();
                                              QRB::waitForDeliveries();
                                              reported = QRB::assertionFailureCount() - before;
                                            }),
                       0);
  dispatcher.handleEvent(Record());
  EXPECT_EQ(reported, 1u);
  dispatcher.unsubscribeAll();
  journal.take();
}

TEST_F(WaitForDeliveriesTest, WaitersOnSeveralThreadsEachWaitForTheDelivery) {
  Gate held;
  Dispatcher dispatcher;
  dispatcher.subscribe(makeRecorder<Record>(journal, "blocker", [&](const Record&) { held.arrive(); }),
                       0);
  dispatcher.subscribe(makeRecorder<Record>(journal, "kept"), 1);
  std::thread delivery([&] { dispatcher.handleEvent(Record()); });
  held.waitForArrivals(1);
  dispatcher.unsubscribeAll();
  {
    Waiter first;
    Waiter second;
    EXPECT_TRUE(first.waits());
    EXPECT_TRUE(second.waits());
    held.open();
    first.returned.wait();
    second.returned.wait();
    EXPECT_EQ(first.aliveOnReturn, 0);
    EXPECT_EQ(second.aliveOnReturn, 0);
  }
  delivery.join();
  journal.take();
}

TEST_F(WaitForDeliveriesTest, ReleasesAReferenceThatAFailedBarrierLeftBehind) {
  if (QRB::Details::QRBStdSync::leaveMode() != QRB::Details::kPlainLeave) {
    GTEST_SKIP() << "leaves are exchanges in this process (no membarrier)";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the filter cannot be taken back. A delivery on another thread
  // reads `handed` before its clear is visible while a change removes "a" and its barrier is
  // refused: the reference handed over stays where the delivery did not see it.
  EXPECT_EXIT(
      {
        if (!QRBTest::refuseMembarrier(EPERM)) std::exit(2);
        Dispatcher dispatcher;
        CallJournal calls;
        dispatcher.subscribe(makeRecorder<Record>(calls, "a"), 0);
        dispatcher.subscribe(makeRecorder<Record>(calls, "b"), 1);
        Stop left;
        Signal visible;
        Signal done;
        std::thread delivery([&] {
          Seam::stopOnceAt(Point::kLeft, left);
          dispatcher.handleEvent(Record());
          QRB::Details::QRBStdSync::flushOwnClear();  // its clear is visible now
          visible.set();
          done.wait();
        });
        left.reached.wait();
        dispatcher.unsubscribe(dispatcher.getSubscribers().begin()->second);
        left.resume.set();
        visible.wait();
        const bool strayKeptA = liveReceivers().load() == 2;
        QRB::waitForDeliveries();
        const bool released = liveReceivers().load() == 1;
        done.set();
        delivery.join();
        dispatcher.unsubscribeAll();
        std::exit(strayKeptA && released && liveReceivers().load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
