/*
 * Checks one dispatcher's contract from the outside: delivery order, reference counts, changes
 * made during a delivery, failed allocations and destruction. Named recorders write into the
 * fixture's journal as they are called; a test then takes the journal, which also empties it, and
 * compares the names with those it expects. Who still holds a receiver is read from its use count
 * and from the global live count. One idea runs through the cases: a delivery works over the table
 * it started with, so a change made inside it shows in later or nested deliveries, and a removed
 * receiver lives until the last delivery holding it ends.
 */
#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EventBusFixtures.h"
#include "FailingAllocator.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;
using QRBTest::Recorder;
using QRBTest::tableOf;

// The payload of these tests. The nested cases carry the level of the delivery in it, and the
// deepest level is recognised by comparing it.
struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

// A dispatcher is one pointer (to what it shares with its tables and subscriptions), with the
// alignment of a pointer: modules embed many of them, and none needs over-aligned new.
static_assert(sizeof(Dispatcher) == sizeof(void*), "a dispatcher is one pointer");
static_assert(alignof(Dispatcher) <= alignof(std::max_align_t),
              "a dispatcher has ordinary alignment");
// With 8-byte pointers this is 24 bytes. A data member added to the logged dispatcher makes the
// build stop here.
static_assert(sizeof(QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData>) == 3 * sizeof(void*),
              "a logged dispatcher is two dispatchers and the pointer to its virtual base");
static_assert(alignof(QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData>) <=
                  alignof(std::max_align_t),
              "a logged dispatcher has ordinary alignment");

// How deliveries leave their slots, read before this program's first delivery: the library
// registers the process-wide barrier when it is loaded, not at the first delivery.
const int leaveModeAtStart = QRB::Details::QRBStdSync::leaveMode();

TEST(ProcessSetUpTest, TheBarrierIsRegisteredWhenTheLibraryIsLoaded) {
  // The query returns a bit mask of the supported commands, or -1 when the kernel refuses the
  // call.
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0U, 0);
  // The sign test has to come first: -1 has each bit set, so a refused call would otherwise pass
  // the mask test and count as available.
  const bool available = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0;
  EXPECT_EQ(leaveModeAtStart, available ? QRB::Details::kPlainLeave : QRB::Details::kFencedLeave)
      << "refused (the qrb_without_membarrier runs) means fenced leaves from the start";
}

// The record belongs to a thread, not to the process, so the null check needs a thread that has
// just started. The thread that runs the tests may have its record already.
TEST(ProcessSetUpTest, PrepareDispatchersGivesTheCallingThreadItsRecord) {
  std::thread([] {
    EXPECT_EQ(QRB::Details::QRBStdSync::thread().record, nullptr);
    QRB::prepareDispatchers();
    EXPECT_NE(QRB::Details::QRBStdSync::thread().record, nullptr);
    QRB::prepareDispatchers();  // again: nothing more
  }).join();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so the body's dispatchers and handles are already gone
  // and whatever is still counted has no owner left in the test. The journal is a fixture member
  // and outlives the recorders that write to it.
  void TearDown() override { EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked"; }

  CallJournal journal;
  Record record;
};

// Lower numbers go first, and equal ones keep the order in which they subscribed. In
// "interleaved", c-1 leads with -1, then b0 and b0' share 0, then a1 and a2 share 1. "extremes"
// catches a comparison by subtraction, since INT32_MAX minus INT32_MIN does not fit in an int.
TEST_F(DispatcherTest, DeliversInAscendingPriorityThenSubscriptionOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int>> subscriptions;
    std::vector<std::string> expected;
  } cases[] = {
      {"mixed signs", {{"p10", 10}, {"m5", -5}, {"zero", 0}}, {"m5", "zero", "p10"}},
      {"equal priorities", {{"R1", 0}, {"R2", 0}, {"R3", 0}}, {"R1", "R2", "R3"}},
      {"interleaved",
       {{"a1", 1}, {"b0", 0}, {"a2", 1}, {"c-1", -1}, {"b0'", 0}},
       {"c-1", "b0", "b0'", "a1", "a2"}},
      {"extremes", {{"max", INT32_MAX}, {"min", INT32_MIN}}, {"min", "max"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case; the journal is shared, so take() must leave it empty for the
    // next one.
    Dispatcher dispatcher;
    for (const auto& [name, priority] : c.subscriptions) {
      EXPECT_EQ(dispatcher.subscribe(makeRecorder<Record>(journal, name), priority), 0);
    }
    dispatcher.handleEvent(record);
    EXPECT_EQ(journal.take(), c.expected);
  }
}

// Compares addresses, not values: both receivers must be handed the caller's own object, and a
// copy made on the way would fail here even with equal contents.
TEST_F(DispatcherTest, EveryReceiverSeesTheCallersRecord) {
  Dispatcher dispatcher;
  auto a = makeRecorder<Record>(journal, "a");
  auto b = makeRecorder<Record>(journal, "b");
  dispatcher.subscribe(a, 0);
  dispatcher.subscribe(b, 1);
  dispatcher.handleEvent(record);
  EXPECT_EQ(a->lastRecord, &record);
  EXPECT_EQ(b->lastRecord, &record);
}

// Each subscribe adds an entry of its own, even for a receiver that is already in the table, while
// one unsubscribe removes all entries of that receiver whatever their priorities.
TEST_F(DispatcherTest, ReceiverSubscribedTwiceIsCalledTwiceAndUnsubscribedAtOnce) {
  Dispatcher dispatcher;
  auto twice = makeRecorder<Record>(journal, "twice");
  auto other = makeRecorder<Record>(journal, "other");
  dispatcher.subscribe(twice, 1);
  dispatcher.subscribe(other, 0);
  dispatcher.subscribe(twice, 2);
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"other", "twice", "twice"}));
  // One reference for the local handle and one for each of the two entries. A delivery that kept
  // its hold after returning would make this 4.
  EXPECT_EQ(twice->useCount(), 3);

  EXPECT_EQ(dispatcher.unsubscribe(twice), 0);
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), std::vector<std::string>{"other"});
  EXPECT_EQ(twice->useCount(), 1);
}

// Clearing, delivering and reporting a loss are harmless on a table that has never had an entry.
// Removing a receiver that is not there, or an empty handle, still returns 0: absence is not an
// error.
TEST_F(DispatcherTest, RemovingAbsentReceiversAndEmptyTablesChangesNothing) {
  Dispatcher dispatcher;
  dispatcher.unsubscribeAll();
  dispatcher.handleEvent(record);
  dispatcher.handleEventLoss(QRB::QRBEID::generate());
  EXPECT_TRUE(journal.take().empty());

  auto member = makeRecorder<Record>(journal, "member");
  auto stranger = makeRecorder<Record>(journal, "stranger");
  dispatcher.subscribe(member, 3);
  // The snapshot for comparison is taken after the subscribe, so the two calls below must leave
  // both the entry and its priority 3 untouched.
  const auto before = tableOf(dispatcher);
  EXPECT_EQ(dispatcher.unsubscribe(stranger), 0);
  EXPECT_EQ(dispatcher.unsubscribe(Handle()), 0);
  EXPECT_EQ(tableOf(dispatcher), before);
}

// The refusal is a non-zero result with nothing stored. Deliveries can therefore call the entries
// they find without testing each for null.
TEST_F(DispatcherTest, EmptyHandleIsRefusedAndNeverCalled) {
  Dispatcher dispatcher;
  EXPECT_NE(dispatcher.subscribe(Handle(), 0), 0);
  EXPECT_TRUE(dispatcher.getSubscribers().empty());
  dispatcher.handleEvent(record);  // would crash if an empty entry were called
}

// The copy holds its own references, so it can be changed or outlive the entries without touching
// the table. The counts trace it: 1 handle + 2 entries = 3, + 2 in the copy = 5, and back to 3
// once the copy is cleared.
TEST_F(DispatcherTest, GetSubscribersReturnsAnIndependentCountedCopy) {
  Dispatcher dispatcher;
  auto a = makeRecorder<Record>(journal, "a");
  dispatcher.subscribe(a, 0);
  dispatcher.subscribe(a, 5);
  EXPECT_EQ(a->useCount(), 3);
  {
    Dispatcher::Subscribers copy = dispatcher.getSubscribers();
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(a->useCount(), 5);
    copy.clear();
    // Priority -1 would put "extra" ahead of both calls to "a" in the journal if the copy still
    // shared its storage with the dispatcher. It is destroyed with the copy at the end of this
    // block.
    copy.emplace(-1, makeRecorder<Record>(journal, "extra"));
  }
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(a->useCount(), 3);
}

TEST_F(DispatcherTest, UnsubscribingItselfDuringDeliveryAffectsOnlyLaterRecords) {
  Dispatcher dispatcher;
  // Declared ahead of the recorder because the callable has to name the receiver it belongs to,
  // which does not exist yet. The callable captures this variable by reference, so the receiver
  // holds no counted reference to itself.
  Handle self;
  auto quitter = makeRecorder<Record>(
      journal, "quitter", [&](const Record&) { EXPECT_EQ(dispatcher.unsubscribe(self), 0); });
  self = quitter;
  dispatcher.subscribe(makeRecorder<Record>(journal, "before"), -1);
  dispatcher.subscribe(quitter, 0);
  dispatcher.subscribe(makeRecorder<Record>(journal, "after"), 1);
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"before", "quitter", "after"}));
  // The second record finds the table without the quitter, while its neighbours keep their places.
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"before", "after"}));
  self.reset();
  quitter.reset();
  dispatcher.unsubscribeAll();
}

// The remover runs first, at priority 0, and takes out a receiver that the same delivery has still
// to reach at priority 1. Dropping the test's own handle as well leaves the delivery as its last
// holder.
TEST_F(DispatcherTest, ReceiverRemovedByAnotherDuringDeliveryStillGetsTheRecord) {
  Dispatcher dispatcher;
  Handle victim = makeRecorder<Record>(journal, "victim");
  dispatcher.subscribe(makeRecorder<Record>(journal, "remover",
                                            [&](const Record&) {
                                              dispatcher.unsubscribe(victim);
                                              victim.reset();  // only the snapshot holds it now
                                              // The remover and the victim. A count of 1 here
                                              // would mean the delivery is about to call a
                                              // destroyed object.
                                              EXPECT_EQ(liveReceivers().load(), 2);
                                            }),
                       0);
  dispatcher.subscribe(victim, 1);
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"remover", "victim"}));
  EXPECT_EQ(liveReceivers().load(), 1) << "the snapshot released the victim";
  dispatcher.unsubscribeAll();
}

TEST_F(DispatcherTest, ReceiverSubscribedDuringDeliveryGetsOnlyTheNextRecord) {
  Dispatcher dispatcher;
  // Keeps the second delivery from subscribing once more, which would bring the table to three
  // entries and fail the size check inside the callable.
  bool added = false;
  dispatcher.subscribe(makeRecorder<Record>(journal, "adder",
                                            [&](const Record&) {
                                              if (added) return;
                                              added = true;
                                              dispatcher.subscribe(
                                                  makeRecorder<Record>(journal, "late"), 10);
                                              // The subscriber table may be read from inside a
                                              // delivery too.
                                              EXPECT_EQ(dispatcher.getSubscribers().size(), 2u);
                                            }),
                       0);
  // "late" sits at priority 10, behind the adder, so a delivery that read the live table would
  // reach it in this same call.
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), std::vector<std::string>{"adder"});
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"adder", "late"}));
}

// The exception leaves through handleEvent to the caller: receivers before the thrower have had
// the record, those after it do not get it. The thrower is not removed, so the next delivery calls
// it again.
TEST_F(DispatcherTest, ThrowingReceiverStopsThatDeliveryOnlyAndLeavesTheTable) {
  Dispatcher dispatcher;
  bool throwNow = true;
  dispatcher.subscribe(makeRecorder<Record>(journal, "first"), 0);
  dispatcher.subscribe(makeRecorder<Record>(journal, "thrower",
                                            [&](const Record&) {
                                              if (throwNow) throw std::runtime_error("boom");
                                            }),
                       1);
  dispatcher.subscribe(makeRecorder<Record>(journal, "last"), 2);
  const auto before = tableOf(dispatcher);
  EXPECT_THROW(dispatcher.handleEvent(record), std::runtime_error);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"first", "thrower"}));
  EXPECT_EQ(tableOf(dispatcher), before);
  // The one reference is the table's entry. The entries of "before" hold none, and the delivery
  // has to give up its hold on the way out of the exception too.
  for (const auto& entry : before) EXPECT_EQ(entry.second->useCount(), 1) << "snapshot released";

  throwNow = false;
  dispatcher.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"first", "thrower", "last"}));
}

// A loss takes its own path with the event id. "plain" does not override it and must stay silent,
// while "overriding" stores the id in its own list rather than in the journal.
TEST_F(DispatcherTest, EventLossReachesEveryReceiverAndDefaultsToNothing) {
  Dispatcher dispatcher;
  auto overriding = boost::intrusive_ptr<QRBTest::LossRecorder<Record>>(
      new QRBTest::LossRecorder<Record>(journal, "overriding"));
  dispatcher.subscribe(makeRecorder<Record>(journal, "plain"), 0);
  dispatcher.subscribe(overriding, 1);
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  dispatcher.handleEventLoss(eid);
  EXPECT_TRUE(journal.take().empty()) << "no handleEvent for a loss";
  EXPECT_EQ(overriding->lost, std::vector<QRB::QRBEID>{eid});
}

// The table's reference is enough to keep a receiver alive, and each of the three ways out has to
// release it.
TEST_F(DispatcherTest, TableHoldsReceiversUntilTheyLeaveIt) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<Dispatcher>&, const Handle&)> leave;
  } ways[] = {
      {"unsubscribe", [](auto& d, const Handle& h) { d->unsubscribe(h); }},
      {"unsubscribeAll", [](auto& d, const Handle&) { d->unsubscribeAll(); }},
      {"destructor", [](auto& d, const Handle&) { d.reset(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto dispatcher = std::make_unique<Dispatcher>();
    // A plain pointer, so that the test can still name the receiver without adding to its count.
    QRB::QRBReceiver<Record>* raw;
    {
      auto module = makeRecorder<Record>(journal, "r");
      raw = module.get();
      dispatcher->subscribe(module, 0);
    }  // the module drops its only handle
    EXPECT_EQ(liveReceivers().load(), 1);
    // The count lives in the receiver itself, so a handle can be made again from the plain
    // pointer. This temporary lasts until the end of the statement, which is why the live count is
    // read in the next one.
    way.leave(dispatcher, Handle(raw));
    EXPECT_EQ(liveReceivers().load(), 0);
  }
}

TEST_F(DispatcherTest, OutOfMemoryLeavesTheTableAsItWasAndTheLockFree) {
  Dispatcher dispatcher;
  dispatcher.subscribe(makeRecorder<Record>(journal, "a"), 1);
  dispatcher.subscribe(makeRecorder<Record>(journal, "b"), 2);
  dispatcher.subscribe(makeRecorder<Record>(journal, "c"), 2);
  auto extra = makeRecorder<Record>(journal, "extra");
  const auto before = tableOf(dispatcher);

  // Unsubscribing an empty handle takes the lock and changes nothing (a
  // delivery or getSubscribers need not take it at all).
  auto lockIsFree = [&] {
    // Asked from another thread, because the question is whether someone other than the caller can
    // get the lock after the failed operation.
    auto other = std::async(std::launch::async, [&] { return dispatcher.unsubscribe(Handle()); });
    return other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };

  const struct {
    const char* name;
    std::function<void()> operation;
  } operations[] = {
      {"subscribe", [&] { dispatcher.subscribe(extra, 2); }},
      {"getSubscribers", [&] { (void)dispatcher.getSubscribers(); }},
      {"handleEvent", [&] { dispatcher.handleEvent(record); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    // Fails a later allocation in each round. For an operation that allocates twice, k=0 fails the
    // first, k=1 the second, and k=2 lets it run through, which ends the loop. No count of
    // allocations is written down, so the test still covers an operation whose number of them
    // changes.
    for (long k = 0;; ++k) {
      bool threw = false;
      {
        // The inner block ends the failing before the checks below, since starting the thread for
        // the lock check allocates too.
        QRBTest::FailingAllocator::ScopedFailure fail(k);
        try {
          op.operation();
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      }
      if (!threw) break;  // k is past the operation's last allocation
      EXPECT_EQ(tableOf(dispatcher), before) << "k=" << k;
      ASSERT_TRUE(lockIsFree()) << "k=" << k;
    }
    // The last round of "subscribe" succeeded and left "extra" in the table; taking it out lets
    // the next operation start from the same entries.
    if (std::string(op.name) == "subscribe") dispatcher.unsubscribe(extra);
    EXPECT_EQ(tableOf(dispatcher), before);
  }
  journal.take();
  // Only the local handle is left: the failed subscribes kept no reference, and the one that
  // succeeded was undone.
  EXPECT_EQ(extra->useCount(), 1);
}

TEST_F(DispatcherTest, OutOfMemoryInAChangeDuringADelivery) {
  // A change made while a delivery holds the table has to copy it. A subscribe that finds no
  // memory throws and leaves the table; an unsubscribe lands all the same.
  Dispatcher dispatcher;
  // The subscribed receiver calls through this variable, so each round can swap in a new change
  // while the table stays the same.
  std::function<void()> change;
  auto victim = makeRecorder<Record>(journal, "victim");
  auto extra = makeRecorder<Record>(journal, "extra");
  dispatcher.subscribe(makeRecorder<Record>(journal, "changer", [&](const Record&) { change(); }),
                       0);
  dispatcher.subscribe(victim, 1);
  dispatcher.subscribe(makeRecorder<Record>(journal, "keep"), 2);
  const auto before = tableOf(dispatcher);

  const struct {
    const char* name;
    // Whether bad_alloc may leave the operation. Subscribing may report it, while unsubscribing
    // has to finish without the memory.
    bool canFail;
    std::function<void()> operation;
    std::function<void()> undo;
  } operations[] = {
      {"subscribe", true, [&] { dispatcher.subscribe(extra, 5); },
       [&] { dispatcher.unsubscribe(extra); }},
      {"unsubscribe", false, [&] { dispatcher.unsubscribe(victim); },
       [&] { dispatcher.subscribe(victim, 1); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    for (long k = 0;; ++k) {
      // Tells a round in which an allocation failed and was absorbed from one in which none
      // failed. An unsubscribe does not throw in either, so without this flag the loop would stop
      // at k=0.
      bool failed = false;
      change = [&] {
        QRBTest::FailingAllocator::ScopedFailure fail(k);
        op.operation();
        // Read while the guard is still in force. If the operation throws, this line is skipped
        // and the flag stays false, but then the caught exception decides the round.
        failed = QRBTest::FailingAllocator::failed();
      };
      bool threw = false;
      try {
        dispatcher.handleEvent(record);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // The callable refers to variables of this round, so it must not stay installed. The plain
      // delivery after the loop also counts on a changer that does nothing.
      change = [] {};
      if (threw) {
        EXPECT_TRUE(op.canFail) << "k=" << k;
        // The bad_alloc passed through the changer's call and ended the delivery, so "victim" and
        // "keep" were not reached.
        EXPECT_EQ(journal.take(), std::vector<std::string>{"changer"}) << "k=" << k;
        EXPECT_EQ(tableOf(dispatcher), before) << "k=" << k;
        continue;
      }
      // The delivery ran on the table it started with, the change landed.
      EXPECT_EQ(journal.take(), (std::vector<std::string>{"changer", "victim", "keep"}))
          << "k=" << k;
      EXPECT_NE(tableOf(dispatcher), before) << "k=" << k;
      // Puts the table back before the next k. For the unsubscribe case the victim returns at
      // priority 1, between the changer at 0 and "keep" at 2, so the table compares equal again.
      op.undo();
      EXPECT_EQ(tableOf(dispatcher), before) << "k=" << k;
      if (!failed) break;  // k is past the operation's last allocation
    }
    dispatcher.handleEvent(record);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"changer", "victim", "keep"}));
  }
  // The handle and the table's entry for the victim; for "extra" the handle alone. A copied table
  // left behind by a failed change would show here as a higher count.
  EXPECT_EQ(victim->useCount(), 2);
  EXPECT_EQ(extra->useCount(), 1);
}

TEST_F(DispatcherTest, NestedDeliveriesTakeTheirOwnSnapshots) {
  // Deeper than a dispatcher has hazard slots, so the inner deliveries also go
  // the counted way. Each level subscribes "L<level>" and then delivers again:
  // a delivery sees what outer levels subscribed, never what inner ones did.
  constexpr int kDepth = 12;
  Dispatcher dispatcher;
  dispatcher.subscribe(
      makeRecorder<Record>(journal, "nest",
                           [&](const Record& r) {
                             // Ends the recursion: levels 0 to 11 subscribe and deliver again, and
                             // level 12 just returns.
                             if (r.value == kDepth) return;
                             dispatcher.subscribe(
                                 makeRecorder<Record>(journal, "L" + std::to_string(r.value)), 1);
                             dispatcher.handleEvent(Record{r.value + 1});
                           }),
      0);
  dispatcher.handleEvent(Record{0});
  std::vector<std::string> expected(kDepth + 1, "nest");
  // "nest" comes first in each table, so the deliveries are all entered before a numbered receiver
  // is called; the rest then run from the innermost outwards. For a depth of 2 the journal would
  // read nest nest nest, then L0 L1 from level 2, then L0 from level 1. Level 0 started before L0
  // was there and adds nothing.
  for (int level = kDepth; level > 0; --level) {
    for (int i = 0; i < level; ++i) expected.push_back("L" + std::to_string(i));
  }
  EXPECT_EQ(journal.take(), expected);
  // The "nest" entry plus the twelve that levels 0 to 11 subscribed.
  EXPECT_EQ(dispatcher.getSubscribers().size(), std::size_t{kDepth + 1});
  dispatcher.unsubscribeAll();
}

TEST_F(DispatcherTest, ADeliveryNestedDeeperThanTheThreadsSlotsHoldsItsGeneration) {
  // Each level subscribes "L<level>" and delivers again, until the deepest delivery is one more
  // than the thread has slots. The deepest removes the receiver the level above it subscribed,
  // which only the deepest's generation holds: that generation must not be edited under it. The
  // receiver still gets the record and goes when the deepest delivery ends.
  const int deepest = static_cast<int>(QRB::Details::kHazardSlots);
  Dispatcher dispatcher;
  // Plain pointers, which add no reference to the receivers they name.
  std::vector<Recorder<Record>*> added;
  dispatcher.subscribe(
      makeRecorder<Record>(journal, "nest",
                           [&](const Record& r) {
                             if (r.value == deepest) {
                               dispatcher.unsubscribe(Handle(added.back()));
                               // "nest" plus L0 up to the one just removed, which makes deepest +
                               // 1 receivers still alive.
                               EXPECT_EQ(liveReceivers().load(), deepest + 1)
                                   << "the deepest delivery's generation still holds L"
                                   << deepest - 1;
                               return;
                             }
                             auto level = makeRecorder<Record>(journal, "L" + std::to_string(r.value));
                             added.push_back(level.get());
                             dispatcher.subscribe(level, 1);
                             dispatcher.handleEvent(Record{r.value + 1});
                           }),
      0);
  dispatcher.handleEvent(Record{0});
  std::vector<std::string> expected(deepest + 1, "nest");
  // The deepest level still contributes L0 to L(deepest-1), the last of which it removed itself:
  // the removal does not reach the table it is reading.
  for (int level = deepest; level > 0; --level) {
    for (int i = 0; i < level; ++i) expected.push_back("L" + std::to_string(i));
  }
  EXPECT_EQ(journal.take(), expected);
  // "nest" and the numbered receivers below the removed one: 1 + (deepest - 1).
  EXPECT_EQ(liveReceivers().load(), deepest) << "L" << deepest - 1 << " went with its delivery";
  dispatcher.unsubscribeAll();
}

TEST_F(DispatcherTest, DeliveriesPastTheSlotsComeAndGoWithoutTakingTheOuterOnesSlots) {
  // The outermost delivery reads the first generation, in which alone "old" still is (it left
  // the table before the inner deliveries began). The inner ones fill the thread's other slots,
  // then two more deliveries past them come and go. None of them may take over the outermost's
  // slot: "old" lives until the outermost delivery reaches it and ends.
  const int slots = static_cast<int>(QRB::Details::kHazardSlots);
  Dispatcher dispatcher;
  Handle old = makeRecorder<Record>(journal, "old");
  // The handle is moved into the table below, so the test keeps no reference that could hide an
  // early release. The callable builds a temporary handle from this pointer just to say whom to
  // remove.
  QRB::QRBReceiver<Record>* const oldReceiver = old.get();
  // Starts at a value no count can have, so the check also fails if the outermost level never got
  // as far as storing one.
  int aliveAfterTheInnerOnes = -1;
  dispatcher.subscribe(
      makeRecorder<Record>(journal, "nest",
                           [&](const Record& r) {
                             if (r.value == 0) {
                               dispatcher.unsubscribe(Handle(oldReceiver));
                               dispatcher.handleEvent(Record{1});
                               aliveAfterTheInnerOnes = liveReceivers().load();
                             } else if (r.value < slots) {
                               // Levels 1 to slots - 1 each go one deeper, which with the
                               // outermost makes as many deliveries as there are slots. At level
                               // slots - 1 this call is the first of the two past them and the
                               // next line makes the second. Level slots matches neither branch
                               // and returns.
                               dispatcher.handleEvent(Record{r.value + 1});
                               if (r.value == slots - 1) dispatcher.handleEvent(Record{slots});
                             }
                           }),
      0);
  dispatcher.subscribe(std::move(old), 1);
  dispatcher.handleEvent(Record{0});
  // "nest" and "old". The count was stored inside the outermost delivery, before that delivery
  // reached "old" at priority 1.
  EXPECT_EQ(aliveAfterTheInnerOnes, 2) << "\"old\" went while the outermost delivery held it";
  EXPECT_EQ(journal.take().back(), "old");
  EXPECT_EQ(liveReceivers().load(), 1);
  dispatcher.unsubscribeAll();
}

TEST_F(DispatcherTest, ANestedDeliveryKeepsTheOuterDeliverysGenerationAnnounced) {
  // The inner delivery, on another dispatcher, takes a slot of its own. The outer delivery's
  // generation is therefore still announced when a receiver empties the outer table after the
  // inner delivery returned, and it lives until the outer delivery ends.
  Dispatcher outer;
  Dispatcher inner;
  inner.subscribe(makeRecorder<Record>(journal, "inner"), 0);
  outer.subscribe(makeRecorder<Record>(journal, "first",
                                       [&](const Record&) {
                                         inner.handleEvent(record);
                                         // Takes away the table's reference to the receiver that
                                         // is running this very callable. The outer delivery's
                                         // hold keeps it, and its captures, in existence until the
                                         // call has returned.
                                         outer.unsubscribeAll();
                                         EXPECT_EQ(liveReceivers().load(), 3)
                                             << "this delivery still holds first and second";
                                       }),
                  0);
  outer.subscribe(makeRecorder<Record>(journal, "second"), 1);
  outer.handleEvent(record);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"first", "inner", "second"}));
  // Only "inner" is left, in the other dispatcher; the outer delivery released its two receivers
  // as it ended.
  EXPECT_EQ(liveReceivers().load(), 1);
  inner.unsubscribeAll();
}

TEST_F(DispatcherTest, GrowingAndReusingTheTableKeepsItsOrder) {
  // One subscription at a time, through several growths of the table (some of them when it is
  // exactly full), then removals in the middle and subscriptions into the room they left.
  Dispatcher dispatcher;
  std::vector<std::pair<int, std::string>> subscribed;
  // Compares the dispatcher with a simple model: the list in subscription order, sorted stably by
  // priority. With r0 to r3 at priorities 0, 1, 2 and 0 the expected order is r0, r3, r1, r2. A
  // sort that is not stable could swap r0 and r3.
  const auto expectOrder = [&] {
    std::vector<std::pair<int, std::string>> order = subscribed;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& entry : order) names.push_back(entry.second);
    dispatcher.handleEvent(record);
    EXPECT_EQ(journal.take(), names);
  };
  std::vector<Handle> handles;
  const auto subscribeUpTo = [&](int last) {
    // Goes on from the number of handles made so far, so the second call adds r16 to r23. Handles
    // of removed receivers stay in the vector, which keeps index i meaning "r<i>".
    for (int i = static_cast<int>(handles.size()); i < last; ++i) {
      SCOPED_TRACE(i);
      const std::string name = "r" + std::to_string(i);
      handles.push_back(makeRecorder<Record>(journal, name));
      dispatcher.subscribe(handles.back(), i % 3);
      subscribed.emplace_back(i % 3, name);
      expectOrder();
    }
  };
  subscribeUpTo(16);
  // One from each priority: 4 % 3 = 1, 9 % 3 = 0 and 5 % 3 = 2.
  for (int i : {4, 9, 5}) {
    SCOPED_TRACE("removed r" + std::to_string(i));
    dispatcher.unsubscribe(handles[i]);
    // The names are unique and each is removed once, so the search finds its entry and erase gets
    // a valid position.
    subscribed.erase(std::find(subscribed.begin(), subscribed.end(),
                               std::make_pair(i % 3, "r" + std::to_string(i))));
    expectOrder();
  }
  subscribeUpTo(24);
  dispatcher.unsubscribeAll();
}

TEST_F(DispatcherTest, ChangesDestroyReceiversOnlyAfterTheLock) {
  // The receiver's destructor asks another thread to take the dispatcher's lock.
  class Probe : public Recorder<Record> {
   public:
    Probe(CallJournal& journal_, Dispatcher& dispatcher_, std::vector<std::thread>& threads_,
          bool& lockWasFree_)
        : Recorder<Record>(journal_, "probe"),
          dispatcher(dispatcher_),
          threads(threads_),
          lockWasFree(lockWasFree_) {}
    ~Probe() override {
      // Shared with the thread, because the wait below can time out and the destructor return
      // while the thread is still waiting for the lock; the promise must be there when it gets
      // through.
      auto done = std::make_shared<std::promise<void>>();
      auto future = done->get_future();
      // The thread captures the dispatcher through this local name and not the probe, which is
      // gone by the time a late thread runs.
      Dispatcher& d = dispatcher;
      threads.emplace_back([&d, done] {
        d.unsubscribe(Handle());
        done->set_value();
      });
      // False means the ten seconds passed: the thread that destroys the probe was holding the
      // lock the helper needs. The helper is left for the test to join later, as joining it here
      // would then never return.
      lockWasFree = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

   private:
    Dispatcher& dispatcher;
    std::vector<std::thread>& threads;
    bool& lockWasFree;
  };

  // How the probe's last reference goes: the change releases it, or the delivery whose
  // snapshot still held it when a receiver made the change.
  enum class Change { kUnsubscribe, kUnsubscribeAll, kReset };
  const struct {
    const char* name;
    Change change;
    bool duringDelivery;
  } cases[] = {
      {"unsubscribe", Change::kUnsubscribe, false},
      {"unsubscribe, the snapshot holds it", Change::kUnsubscribe, true},
      {"unsubscribeAll", Change::kUnsubscribeAll, false},
      {"unsubscribeAll, the snapshot holds it", Change::kUnsubscribeAll, true},
      {"a scoped subscription reset", Change::kReset, false},
      {"a scoped subscription reset, the snapshot holds it", Change::kReset, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatcher dispatcher;
    std::vector<std::thread> threads;  // joined once the lock is surely free
    bool lockWasFree = false;
    Handle probe(new Probe(journal, dispatcher, threads, lockWasFree));
    QRB::QRBSubscription scoped;
    // Each branch also gives up the test's own handle, so the last reference is the one held by
    // the table or by the delivery in progress, and the probe's destructor runs where that one is
    // released.
    const auto change = [&] {
      switch (c.change) {
        case Change::kUnsubscribe:
          dispatcher.unsubscribe(std::move(probe));
          break;
        case Change::kUnsubscribeAll:
          probe.reset();
          dispatcher.unsubscribeAll();
          break;
        case Change::kReset:
          probe.reset();
          scoped.reset();
          break;
      }
    };
    if (c.duringDelivery) {
      // At priority 0 this runs before the probe at 1. The change therefore happens while the
      // delivery still holds the probe, and the probe goes when the delivery ends.
      dispatcher.subscribe(makeRecorder<Record>(journal, "changer", [&](const Record&) { change(); }),
                           0);
    }
    if (c.change == Change::kReset) {
      scoped = dispatcher.subscribeScoped(probe, 1);
    } else {
      dispatcher.subscribe(probe, 1);
    }
    if (c.duringDelivery) {
      dispatcher.handleEvent(record);
    } else {
      change();
    }
    // The helpers use the dispatcher, which is destroyed at the end of this round, and destroying
    // a std::thread that was not joined terminates the program.
    for (auto& thread : threads) thread.join();
    // The probe's destructor starts exactly one thread, so 0 would mean that something still holds
    // the probe.
    EXPECT_EQ(threads.size(), 1u) << "the probe was destroyed";
    EXPECT_TRUE(lockWasFree);
    journal.take();
    dispatcher.unsubscribeAll();
  }
}

// A module that owns its dispatcher deletes it on a shutdown record, from
// inside the delivery of that record (or of a nested one). The deliveries in
// progress finish over their snapshots, and the receivers, held only by the
// table, live until the outermost delivery ends.
TEST_F(DispatcherTest, DestroyedFromInsideItsOwnDeliveryFinishesTheDeliveriesInProgress) {
  const struct {
    const char* name;
    int depth;  // nested deliveries below the outermost one
    // With depth 2, "first" and "owner" run at levels 0, 1 and 2 before the deletion at level 2;
    // then each of the three deliveries, innermost first, goes on to its own "later".
    std::vector<std::string> expected;
  } cases[] = {
      {"from the delivery", 0, {"first", "owner", "later"}},
      {"from a nested delivery",
       2,
       {"first", "owner", "first", "owner", "first", "owner", "later", "later", "later"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dispatcher = new Dispatcher;
    int laterCalls = 0;
    dispatcher->subscribe(makeRecorder<Record>(journal, "first"), 0);
    dispatcher->subscribe(makeRecorder<Record>(journal, "owner",
                                               [&](const Record& r) {
                                                 // Only the level equal to the depth deletes. The
                                                 // levels above it return from the nested call
                                                 // without touching the dispatcher again, which no
                                                 // longer exists by then.
                                                 if (r.value < c.depth) {
                                                   dispatcher->handleEvent(Record{r.value + 1});
                                                 } else {
                                                   delete dispatcher;
                                                   dispatcher = nullptr;
                                                 }
                                               }),
                          1);
    dispatcher->subscribe(makeRecorder<Record>(journal, "later",
                                               [&](const Record&) {
                                                 ++laterCalls;
                                                 // By now the dispatcher is deleted, yet its three
                                                 // receivers are alive, because the deliveries in
                                                 // progress hold them.
                                                 EXPECT_EQ(liveReceivers().load(), 3);
                                               }),
                          2);
    ASSERT_EQ(liveReceivers().load(), 3);
    dispatcher->handleEvent(Record{0});
    EXPECT_EQ(dispatcher, nullptr);
    EXPECT_EQ(journal.take(), c.expected);
    // One call for each delivery in progress: 1 without nesting, 3 with a depth of 2.
    EXPECT_EQ(laterCalls, c.depth + 1);
    EXPECT_EQ(liveReceivers().load(), 0) << "released when the outermost delivery ended";
  }
}

// The recorders are made for the plain record types, so this compiles only while the named
// dispatchers accept receivers of those records.
TEST_F(DispatcherTest, NamedDispatchersAreDispatchersOfTheirRecords) {
  QRB::QRBEventDispatcher events;
  QRB::QRBRequestProgressDataDispatcher progress;
  events.subscribe(makeRecorder<QRB::QRBEvent>(journal, "event"), 0);
  progress.subscribe(makeRecorder<QRB::QRBRequestProgressData>(journal, "progress"), 0);
  events.handleEvent(QRB::QRBEvent());
  progress.handleEvent(QRB::QRBRequestProgressData("50%"));
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"event", "progress"}));
}

}  // namespace
