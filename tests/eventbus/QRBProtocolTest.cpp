// The snapshot protocol's interleavings, forced through the seam of the QRB_PROTOCOL_HOOKS
// build (ProtocolSeam.h): a thread stops at a named point while another acts, and the test
// checks what each of them saw and which receivers are still alive. In this build a plain
// leave's store stays invisible to other threads until a process-wide barrier or the leaving
// thread's next locked instruction, the latest a processor may delay it, so that a missing
// barrier shows. Under AddressSanitizer any touch of a freed generation shows as well.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EventBusFixtures.h"
#include "FailingAllocator.h"
#include "LiveCounter.h"
#include "NoMembarrier.h"
#include "ProtocolSeam.h"
#include "QRBDeliveryRecords.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"

namespace {

using QRBTest::CallJournal;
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

bool plainLeaves() {
  // The mode is fixed by the process's first delivery.
  static CallJournal journal;
  Dispatcher d;
  d.subscribe(makeRecorder<Record>(journal, "warm-up"), 0);
  d.handleEvent(Record());
  journal.take();
  return QRB::Details::QRBStdSync::leaveMode() == QRB::Details::kPlainLeave;
}

// Removes the first entry's receiver, holding no reference to it afterwards.
void unsubscribeFirst(Dispatcher& dispatcher) {
  Handle first = dispatcher.getSubscribers().begin()->second;
  dispatcher.unsubscribe(std::move(first));
}

void unsubscribeLast(Dispatcher& dispatcher) {
  Handle last = std::prev(dispatcher.getSubscribers().end())->second;
  dispatcher.unsubscribe(std::move(last));
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(seamInstalled); }
  void TearDown() override {
    Seam::onPoint() = nullptr;
    EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked";
  }

  // A receiver known only to the table (and to deliveries): its count in liveReceivers tells
  // whether some generation still holds it.
  Handle recorder(const std::string& name) { return makeRecorder<Record>(journal, name); }

  // A delivery held inside the first of its two receivers ("hold", then "a") until
  // `finish`, and a change on another thread that removes "a" and stops inside the hand-over
  // it makes to that delivery, until `handOver.resume`.
  void startHandOver(Dispatcher& dispatcher) {
    dispatcher.subscribe(makeRecorder<Record>(journal, "hold",
                                              [this](const Record&) {
                                                inside.set();
                                                finish.wait();
                                              }),
                         0);
    dispatcher.subscribe(recorder("a"), 1);
    delivery = std::thread([&dispatcher] { dispatcher.handleEvent(Record()); });
    inside.wait();
    changer = std::thread([this, &dispatcher] {
      Seam::stopOnceAt(Point::kHandOver, handOver);
      unsubscribeLast(dispatcher);
    });
    handOver.reached.wait();
  }

  CallJournal journal;
  Signal inside;
  Signal finish;
  Stop handOver;
  std::thread delivery;
  std::thread changer;
};

TEST_F(ProtocolTest, AGenerationFreedBetweenTheReadAndTheAnnouncementIsNotUsed) {
  // The delivery read the published generation; before it announces it, the table is emptied
  // and the generation freed. The re-check sends the delivery the counted way, to nothing.
  Dispatcher dispatcher;
  dispatcher.subscribe(recorder("a"), 0);
  Stop stop;
  std::thread delivery([&] {
    Seam::stopOnceAt(Point::kEnterRead, stop);
    dispatcher.handleEvent(Record());
  });
  stop.reached.wait();
  dispatcher.unsubscribeAll();
  EXPECT_EQ(liveReceivers().load(), 0) << "nobody announced the generation";
  stop.resume.set();
  delivery.join();
  EXPECT_TRUE(journal.take().empty());
}

TEST_F(ProtocolTest, AnAnnouncementNotYetCheckedGetsAndDropsAReference) {
  // The change finds the announcement and hands it a reference; the delivery's re-check then
  // fails, so it lets go of the slot, drops that reference (the old generation, and "a" with
  // it, go on the delivering thread) and delivers the new generation.
  Dispatcher dispatcher;
  dispatcher.subscribe(recorder("a"), 0);
  dispatcher.subscribe(recorder("b"), 1);
  Stop stop;
  std::thread delivery([&] {
    dispatcher.handleEvent(Record());  // its note: a change looks at its record
    Seam::stopOnceAt(Point::kEnterAnnounced, stop);
    dispatcher.handleEvent(Record());
    EXPECT_EQ(liveReceivers().load(), 1) << "the old generation went with the delivery's drop";
  });
  stop.reached.wait();
  journal.take();
  unsubscribeFirst(dispatcher);
  EXPECT_EQ(liveReceivers().load(), 2) << "the announcement holds the old generation";
  stop.resume.set();
  delivery.join();
  EXPECT_EQ(journal.take(), std::vector<std::string>{"b"});
  dispatcher.unsubscribeAll();
}

TEST_F(ProtocolTest, TheBarrierMakesGoodADeliveryThatReadHandedBeforeItsClearWasSeen) {
  if (!plainLeaves()) GTEST_SKIP() << "leaves are exchanges in this process (no membarrier)";
  // The delivery has read `handed` (nothing yet) while its cleared slot is not visible to the
  // changing thread, which still sees the announcement and hands a reference over. Only the
  // process-wide barrier makes the clear visible, so that the change takes the reference back.
  Dispatcher dispatcher;
  dispatcher.subscribe(recorder("a"), 0);
  dispatcher.subscribe(recorder("b"), 1);
  Stop stop;
  std::thread delivery([&] {
    Seam::stopOnceAt(Point::kLeft, stop);
    dispatcher.handleEvent(Record());
  });
  stop.reached.wait();
  int barriers = 0;
  Seam::onPoint() = [&](Point at) { barriers += at == Point::kBarrier; };
  unsubscribeFirst(dispatcher);
  EXPECT_EQ(barriers, 1);
  EXPECT_EQ(liveReceivers().load(), 1) << "\"a\" went with the change, not with a leak";
  stop.resume.set();
  delivery.join();
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"a", "b"}));
  dispatcher.unsubscribeAll();
}

TEST_F(ProtocolTest, AHandOverToADeliveryWhoseThreadHasEndedIsTakenBack) {
  // The change read the delivery's announcement; before it hands the reference over, the
  // delivery ends and its thread gives its record back. The change still settles that record.
  Dispatcher dispatcher;
  startHandOver(dispatcher);
  finish.set();
  delivery.join();  // the thread has ended: its record is free again
  EXPECT_EQ(liveReceivers().load(), 2);
  handOver.resume.set();
  changer.join();
  EXPECT_EQ(liveReceivers().load(), 1) << "\"a\" was released, not left in the free record";
  dispatcher.unsubscribeAll();
}

TEST_F(ProtocolTest, TheDestructorWaitsForASubscriptionEndingOnAnotherThread) {
  auto* dispatcher = new Dispatcher;
  QRB::QRBSubscription subscription = dispatcher->subscribeScoped(recorder("scoped"), 0);
  dispatcher->subscribe(recorder("plain"), 1);
  Stop ending;
  std::thread ender([&] {
    Seam::stopOnceAt(Point::kLocked, ending);
    subscription.reset();  // stops holding the lock, before it removes its entry
  });
  ending.reached.wait();
  Signal waiting;
  Signal destroyed;
  std::thread destroyer([&] {
    Seam::onPoint() = [&](Point at) {
      if (at == Point::kLockWait) waiting.set();
    };
    delete dispatcher;
    destroyed.set();
  });
  while (!waiting.isSet() && !destroyed.isSet()) std::this_thread::yield();
  EXPECT_FALSE(destroyed.isSet()) << "the destructor went on while the entry was being removed";
  ending.resume.set();
  ender.join();
  destroyer.join();
}

TEST_F(ProtocolTest, NoReceiverIsDestroyedWhileItsThreadHoldsALock) {
  // The probe notes, as it is destroyed, how many dispatcher locks its thread holds.
  class Probe : public QRB::QRBReceiver<Record> {
   public:
    explicit Probe(int& locksAtDestruction_) : locksAtDestruction(locksAtDestruction_) {}
    ~Probe() override { locksAtDestruction = Seam::locksHeld(); }
    void handleEvent(const Record&) override {}

   private:
    int& locksAtDestruction;
    QRBTest::LiveCounter counter{liveReceivers()};
  };
  enum class Release { kUnsubscribeAll, kReset, kDestructor, kDeliveryEnd, kShedByUnsubscribe };
  const struct {
    const char* name;
    Release release;
  } cases[] = {
      {"unsubscribeAll", Release::kUnsubscribeAll},
      {"a subscription's reset", Release::kReset},
      {"the dispatcher's destructor", Release::kDestructor},
      {"the end of a delivery that held it", Release::kDeliveryEnd},
      {"an unsubscribe that sheds it, removed without memory before", Release::kShedByUnsubscribe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int locks = -1;
    auto* dispatcher = new Dispatcher;
    Handle probe(new Probe(locks));
    QRB::QRBSubscription scoped;
    if (c.release == Release::kReset) {
      scoped = dispatcher->subscribeScoped(probe, 1);
    } else {
      dispatcher->subscribe(probe, 1);
    }
    const Handle other = recorder("other");
    dispatcher->subscribe(other, 2);
    QRB::QRBReceiver<Record>* const raw = probe.get();
    probe.reset();  // the table's reference is the last one
    switch (c.release) {
      case Release::kUnsubscribeAll:
        dispatcher->unsubscribeAll();
        break;
      case Release::kReset:
        scoped.reset();
        break;
      case Release::kDestructor:
        delete dispatcher;
        dispatcher = nullptr;
        break;
      case Release::kDeliveryEnd:
        dispatcher->subscribe(makeRecorder<Record>(journal, "remover",
                                                   [&](const Record&) {
                                                     dispatcher->unsubscribe(Handle(raw));
                                                   }),
                              0);
        dispatcher->handleEvent(Record());
        break;
      case Release::kShedByUnsubscribe:
        // Removed while this delivery holds the generation and no copy can be made: the
        // generation keeps it, marked, until a later change copies the table.
        dispatcher->subscribe(makeRecorder<Record>(journal, "remover",
                                                   [&](const Record&) {
                                                     QRBTest::FailingAllocator::ScopedFailure f(0);
                                                     dispatcher->unsubscribe(Handle(raw));
                                                   }),
                              0);
        dispatcher->handleEvent(Record());
        EXPECT_EQ(locks, -1) << "still kept by the marked generation";
        dispatcher->unsubscribe(other);
        break;
    }
    EXPECT_EQ(locks, 0) << "destroyed, and with no lock held";
    delete dispatcher;
    journal.take();
  }
}

TEST_F(ProtocolTest, AForkWhileAnotherThreadIsInsideAHandOverLeavesTheChildUsable) {
  // A change stops inside a hand-over, holding the hand-over mutex, when another thread forks.
  // The child must be able to hand over itself (a receiver that leaves its own dispatcher
  // during a delivery of the child's).
  Dispatcher dispatcher;
  startHandOver(dispatcher);
  Signal forking;
  int child = -3;
  std::thread forker([&] {
    forking.set();
    child = QRBTest::runInChild([] {
      Dispatcher mine;
      CallJournal calls;
      QRB::QRBSubscription self;
      self = mine.subscribeScoped(
          makeRecorder<Record>(calls, "self", [&](const Record&) { self.reset(); }), 0);
      mine.handleEvent(Record());  // hands the child's own delivery a reference
      return calls.take() == std::vector<std::string>{"self"} ? 0 : 1;
    });
  });
  forking.wait();
  // The fork waits for the hand-over to end (or, were it not to, goes ahead at once).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  handOver.resume.set();
  forker.join();
  EXPECT_EQ(child, 0) << "the child could not change a dispatcher (-1: it deadlocked)";
  changer.join();
  finish.set();
  delivery.join();
  journal.take();
  dispatcher.unsubscribeAll();
}

TEST_F(ProtocolTest, AThreadWhoseBlockOfRecordsCannotBeAllocatedDeliversThroughTheSharedOne) {
  // Every record of the blocks there are is taken by idle threads, so the next thread needs a
  // new block, and finds no memory for it: its deliveries take counted references through the
  // shared record, as safely. A change removes "kept" while it holds the table.
  auto& records = QRB::Details::deliveryRecords;
  const auto taken = [&] {
    int count = 0;
    for (std::uint32_t b = 0; b < records.blockCount.load(); ++b) {
      count += __builtin_popcountll((b == 0 ? &records.first : records.blockSlots[b].load())
                                        ->claimed.load());
    }
    return count;
  };
  Dispatcher dispatcher;
  dispatcher.subscribe(QRB::makeReceiver<Record>([](const Record&) {}), 0);
  Signal done;
  std::atomic<int> delivered{0};
  std::vector<std::thread> idle;
  const int free = static_cast<int>(records.blockCount.load()) * 64 - taken();
  for (int t = 0; t < free; ++t) {
    idle.emplace_back([&] {
      dispatcher.handleEvent(Record());
      delivered.fetch_add(1);
      done.wait();
    });
  }
  while (delivered.load() < free) std::this_thread::yield();
  ASSERT_EQ(taken(), static_cast<int>(records.blockCount.load()) * 64);
  dispatcher.unsubscribeAll();
  const std::uint32_t blocksBefore = records.blockCount.load();

  dispatcher.subscribe(makeRecorder<Record>(journal, "hold",
                                            [this](const Record&) {
                                              inside.set();
                                              finish.wait();
                                            }),
                       0);
  dispatcher.subscribe(recorder("kept"), 1);
  bool withoutARecord = false;
  delivery = std::thread([&] {
    {
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      dispatcher.handleEvent(Record());
    }
    withoutARecord = QRB::Details::QRBStdSync::thread().record == nullptr;
  });
  inside.wait();
  unsubscribeLast(dispatcher);
  EXPECT_EQ(liveReceivers().load(), 2) << "the counted snapshot still holds \"kept\"";
  finish.set();
  delivery.join();
  EXPECT_TRUE(withoutARecord);
  EXPECT_EQ(records.blockCount.load(), blocksBefore) << "no block was added";
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"hold", "kept"}));
  EXPECT_EQ(liveReceivers().load(), 1);
  done.set();
  for (auto& thread : idle) thread.join();
  dispatcher.unsubscribeAll();
}

TEST_F(ProtocolTest, AProcessWideBarrierThatFailsLaterFencesEveryLeaveFromThen) {
  if (!plainLeaves()) GTEST_SKIP() << "leaves are exchanges in this process (no membarrier)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the filter cannot be taken back.
  EXPECT_EXIT(
      {
        if (!plainLeaves() || !QRBTest::refuseMembarrier(EPERM)) std::exit(2);
        bool ok = true;
        const auto check = [&](bool condition) { ok = ok && condition; };
        Dispatcher dispatcher;
        CallJournal calls;
        dispatcher.subscribe(makeRecorder<Record>(calls, "a"), 0);
        dispatcher.subscribe(makeRecorder<Record>(calls, "b"), 1);
        dispatcher.subscribe(makeRecorder<Record>(calls, "c"), 2);
        // Twice: a delivery on another thread reads `handed` before its clear is visible, and
        // a change removes the first entry meanwhile.
        Stop first;
        Stop third;
        Signal secondDone;
        Signal goOn;
        std::thread delivery([&] {
          Seam::stopOnceAt(Point::kLeft, first);
          dispatcher.handleEvent(Record());
          dispatcher.handleEvent(Record());  // drops what the failed barrier left behind
          secondDone.set();
          goOn.wait();
          Seam::stopOnceAt(Point::kLeft, third);
          dispatcher.handleEvent(Record());
        });
        first.reached.wait();
        unsubscribeFirst(dispatcher);
        // The barrier failed: the reference handed over stays where the delivery did not see
        // it, and every leave is an exchange from now on.
        check(QRB::Details::QRBStdSync::leaveMode() == QRB::Details::kFencedLeave);
        check(liveReceivers().load() == 3);
        first.resume.set();
        secondDone.wait();
        check(liveReceivers().load() == 2);  // the next leave from that slot dropped "a"
        goOn.set();
        third.reached.wait();
        unsubscribeFirst(dispatcher);  // the delivery's exchange was seen: nothing handed over
        check(liveReceivers().load() == 1);
        third.resume.set();
        delivery.join();
        dispatcher.unsubscribeAll();
        check(liveReceivers().load() == 0);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
