// Deliveries on several threads while other threads change the table. Meant
// for ThreadSanitizer: bounded by iteration counts, a second or two in all.
// The deterministic cases hold a delivery inside a receiver (a Gate) while the
// test changes the table from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EventBusFixtures.h"
#include "FailingAllocator.h"
#include "LiveCounter.h"
#include "NoMembarrier.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBMakeReceiver.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::Gate;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;
using QRBTest::tableOf;

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

// Kept apart from liveReceivers() so that the load test counts its own receivers and nothing else.
std::atomic<int> liveCounted{0};

// One instance may be called by several delivering threads at once, so the call count is atomic.
// With an owner it removes itself from the table at its first call. Deliveries that took their
// snapshot earlier may still call it, and their further unsubscribe calls then find nothing to
// remove.
class CountingReceiver : public QRB::QRBReceiver<Record> {
 public:
  explicit CountingReceiver(Dispatcher* owner_ = nullptr) : owner(owner_) {}
  void handleEvent(const Record&) override {
    // Relaxed order is enough: the total is read after the delivering threads are joined, and the
    // join supplies the ordering.
    calls.fetch_add(1, std::memory_order_relaxed);
    // Some receivers leave the table from inside the delivery.
    if (owner != nullptr) owner->unsubscribe(Dispatcher::ReceiverHandle(this));
  }
  std::atomic<long> calls{0};

 private:
  // Not owned. It is read during a delivery, so the dispatcher has to outlive the deliveries made
  // through it.
  Dispatcher* owner;
  QRBTest::LiveCounter counter{liveCounted};
};

struct Load {
  // Becomes the suffix of the test's name, where GoogleTest accepts no spaces, hence "beyondSlots"
  // in one word.
  const char* name;
  int deliverers;
  int changers;
};

class DispatcherLoadTest : public ::testing::TestWithParam<Load> {};

// With more delivering threads than a dispatcher has hazard slots, some
// deliveries take their snapshot under the lock instead.
INSTANTIATE_TEST_SUITE_P(Loads, DispatcherLoadTest,
                         ::testing::Values(Load{"few", 4, 3}, Load{"beyondSlots", 12, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// There is no fixed expected call order here. The test looks for data races, crashes and leaks
// while deliveries, subscriptions, removals, table reads and dropped handles overlap.
TEST_P(DispatcherLoadTest, DeliveriesOverlapWithSubscriptionChanges) {
  const int deliverers = GetParam().deliverers;
  constexpr int kDeliveries = 3000;
  constexpr int kChanges = 3000;
  {
    // The inner block ends the lives of the dispatcher and of the steady handle before the live
    // count is compared with zero.
    Dispatcher dispatcher;
    boost::intrusive_ptr<CountingReceiver> steady(new CountingReceiver);
    dispatcher.subscribe(steady, 0);

    std::atomic<int> deliverersDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < deliverers; ++t) {
      threads.emplace_back([&] {
        Record record;
        for (int i = 0; i < kDeliveries; ++i) dispatcher.handleEvent(record);
        deliverersDone.fetch_add(1);
      });
    }
    for (int t = 0; t < GetParam().changers; ++t) {
      threads.emplace_back([&dispatcher, t] {
        // A fixed seed per thread, 1234, 1235 and 1236 for three changers, repeats each thread's
        // sequence of changes from run to run. The interleaving still varies.
        std::mt19937 random(1234 + t);
        std::vector<Dispatcher::ReceiverHandle> mine;
        for (int i = 0; i < kChanges; ++i) {
          // Two of six values subscribe, one unsubscribes, one reads the table, one drops the
          // handles. The last clears the table once in fifty times, so about one step in 300, or
          // some ten times per thread in 3000 steps.
          switch (random() % 6) {
            case 0:
            case 1: {
              Dispatcher::ReceiverHandle r(
                  new CountingReceiver(random() % 2 ? &dispatcher : nullptr));
              // Gives priorities from -3 to 3. The cast has to come before the subtraction,
              // because the generator's result is unsigned and 0 - 3 would wrap to a huge value.
              dispatcher.subscribe(r, static_cast<int>(random() % 7) - 3);
              mine.push_back(r);
              break;
            }
            case 2:
              if (!mine.empty()) {
                // The receiver may have left already, by itself or through another thread's
                // unsubscribeAll. The call then has nothing to remove, and pop_back may drop the
                // last reference.
                dispatcher.unsubscribe(mine.back());
                mine.pop_back();
              }
              break;
            case 3:
              (void)dispatcher.getSubscribers();
              break;
            case 4:
              mine.clear();  // the table (if still there) keeps them alive
              break;
            default:
              if (random() % 50 == 0) dispatcher.unsubscribeAll();
              break;
          }
        }
      });
    }
    // The threads use the dispatcher by reference, so they must end before the block does. The
    // join also makes their counts visible to the checks below.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(deliverersDone.load(), deliverers);
    // The steady receiver is reached by every delivery until an unsubscribeAll
    // removes it; it was called at most once per delivery.
    EXPECT_LE(steady->calls.load(), long{deliverers} * kDeliveries);
  }
  EXPECT_EQ(liveCounted.load(), 0) << "every receiver is destroyed exactly once";
}

// Remembers the threads that destroyed its receivers.
class DestroyedOn {
 public:
  void add(std::thread::id id) {
    std::lock_guard<std::mutex> guard(mutex);
    ids.push_back(id);
  }
  std::vector<std::thread::id> take() {
    // Hands over the ids gathered since the previous call and leaves the list empty, so successive
    // checks don't see the same destruction twice.
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::thread::id> result;
    result.swap(ids);
    return result;
  }

 private:
  std::mutex mutex;
  std::vector<std::thread::id> ids;
};

// Journals its calls (safely from several threads at once), counts as a live
// receiver, and remembers the thread that destroyed it.
class Witness : public QRB::QRBReceiver<Record> {
 public:
  using Action = std::function<void()>;
  // The journal and the id list are held by reference and must outlive the receiver, including a
  // release that happens late on a delivering thread. Fixture members meet this, since the tests'
  // dispatchers are locals of the test body.
  Witness(CallJournal& journal_, std::string name_, DestroyedOn& destroyedOn_, Action action_ = {})
      : journal(journal_),
        name(std::move(name_)),
        destroyedOn(destroyedOn_),
        action(std::move(action_)) {}
  // The destructor runs on the thread that drops the last reference, so the recorded id tells
  // whether the change or the delivery released the receiver.
  ~Witness() override { destroyedOn.add(std::this_thread::get_id()); }

  void handleEvent(const Record&) override {
    journal.add(name);
    if (action) action();
  }

 private:
  CallJournal& journal;
  // The name and the action are const because handleEvent runs on several threads at once without
  // a lock here. The shared journal does its own locking.
  const std::string name;
  DestroyedOn& destroyedOn;
  const Action action;
  QRBTest::LiveCounter counter{liveReceivers()};
};

// Shared pattern of these tests: start a delivery on another thread, wait until it is parked
// inside a receiver, change the table, then open the gate and check what that delivery still
// reached and who destroyed the receivers.
class HeldDeliveryTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals, dispatcher and handles included, are gone, so a receiver
  // still alive here has a reference that nobody gave back.
  void TearDown() override { EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked"; }

  // A receiver that holds each delivery until the gate opens.
  Handle blocker(const std::string& name = "blocker") {
    // The witness journals its name before it parks, so "blocker" is already in the journal while
    // the gate is shut. A test has to open the gate before it joins the delivering thread, or the
    // join waits forever.
    return Handle(new Witness(journal, name, destroyedOn, [this] { gate.arrive(); }));
  }

  CallJournal journal;
  DestroyedOn destroyedOn;
  Gate gate;
};

TEST_F(HeldDeliveryTest, DeliveriesOfMoreThreadsThanABlockOfRecordsAreEachSeenByAChange) {
  // 150 threads, more than two blocks of records, each inside a delivery at once: each has a
  // record of its own, and a change that removes "after" leaves it to all of them.
  constexpr int kThreads = 150;
  Dispatcher dispatcher;
  dispatcher.subscribe(blocker(), 0);
  QRB::QRBReceiver<Record>* const after = new Witness(journal, "after", destroyedOn);
  dispatcher.subscribe(Handle(after), 1);
  std::mutex recordsMutex;
  std::vector<const void*> records;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      dispatcher.handleEvent(Record());
      const std::lock_guard<std::mutex> guard(recordsMutex);
      records.push_back(QRB::Details::QRBStdSync::thread().record);
    });
  }
  gate.waitForArrivals(kThreads);
  dispatcher.unsubscribe(Handle(after));
  EXPECT_EQ(liveReceivers().load(), 2) << "the deliveries in progress still hold \"after\"";
  gate.open();
  for (auto& thread : threads) thread.join();
  const auto calls = journal.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "after"), kThreads);
  EXPECT_EQ(liveReceivers().load(), 1);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(std::count(records.begin(), records.end(), nullptr), 0) << "every thread had a record";
  EXPECT_EQ(std::adjacent_find(records.begin(), records.end()), records.end())
      << "and none shared one";
  dispatcher.unsubscribeAll();
  destroyedOn.take();
}

TEST(ThreadChurnTest, RecordsOfEndedThreadsAreReusedSoMemoryStaysLevel) {
  // Rounds of 200 threads alive at once, then all ended: the second and third rounds find the
  // blocks of records the first one needed.
  Dispatcher dispatcher;
  dispatcher.subscribe(QRB::makeReceiver<Record>([](const Record&) {}), 0);
  const auto round = [&] {
    Gate alive;
    std::vector<std::thread> threads;
    for (int t = 0; t < 200; ++t) {
      threads.emplace_back([&] {
        dispatcher.handleEvent(Record());
        alive.arrive();
      });
    }
    alive.waitForArrivals(200);
    alive.open();
    for (auto& thread : threads) thread.join();
    return QRBTest::FailingAllocator::liveAllocations();
  };
  const long first = round();
  EXPECT_EQ(round(), first);
  EXPECT_EQ(round(), first);
  dispatcher.unsubscribeAll();
}

TEST_F(HeldDeliveryTest, UnsubscribeAllLeavesTheReceiversOfADeliveryInProgressToIt) {
  // Written by the delivering thread and read after the join, so it needs no lock.
  std::thread::id deliveringThread;
  Dispatcher dispatcher;
  // The blocker comes first in priority order, so the delivery parks before it reaches "after".
  // Whether "after" is still called then depends on the snapshot alone.
  dispatcher.subscribe(blocker(), 0);
  dispatcher.subscribe(Handle(new Witness(journal, "after", destroyedOn)), 1);
  std::thread delivery([&] {
    deliveringThread = std::this_thread::get_id();
    dispatcher.handleEvent(Record());
  });
  gate.waitForArrivals(1);

  // Has to return while the delivery is still parked: the gate opens further down on this same
  // thread, so a change that waited for deliveries to end would hang here.
  dispatcher.unsubscribeAll();
  EXPECT_EQ(liveReceivers().load(), 2) << "the delivery still holds them";
  EXPECT_TRUE(dispatcher.getSubscribers().empty());
  EXPECT_TRUE(destroyedOn.take().empty());

  gate.open();
  delivery.join();
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"blocker", "after"}));
  EXPECT_EQ(liveReceivers().load(), 0) << "released when the delivery ended";
  // Both ids are the delivering thread's, which shows that the last references went with the
  // delivery and not with the unsubscribeAll on the test's thread.
  EXPECT_EQ(destroyedOn.take(), (std::vector<std::thread::id>{deliveringThread, deliveringThread}));
  dispatcher.handleEvent(Record());
  EXPECT_TRUE(journal.take().empty());
}

TEST_F(HeldDeliveryTest, ChangesDuringAnotherThreadsDeliveryReachOnlyLaterDeliveries) {
  // The list `later` serves twice, as the table right after the change and as the calls of the
  // next delivery. In "subscribe again", "a" stands at priorities 1 and 3 around "b" at 2, which
  // gives blocker, a, b, a.
  const struct {
    const char* name;
    std::function<void(Dispatcher&, const Handle& a, const Handle& b, const Handle& c)> change;
    std::vector<std::string> later;
  } cases[] = {
      {"subscribe first",
       [](Dispatcher& d, auto&, auto&, const Handle& c) { d.subscribe(c, -1); },
       {"c", "blocker", "a", "b"}},
      {"subscribe again",
       [](Dispatcher& d, const Handle& a, auto&, auto&) { d.subscribe(a, 3); },
       {"blocker", "a", "b", "a"}},
      {"unsubscribe",
       [](Dispatcher& d, const Handle& a, auto&, auto&) { d.unsubscribe(a); },
       {"blocker", "b"}},
      {"unsubscribeAll, subscribe",
       [](Dispatcher& d, auto&, const Handle& b, auto&) {
         // Puts "b" into a fresh table while the parked delivery still holds the old one, so the
         // same receiver belongs to two generations at once.
         d.unsubscribeAll();
         d.subscribe(b, 0);
       },
       {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A gate stays open once opened, so each case needs its own. It is declared before the
    // dispatcher because the blocker's action refers to it.
    Gate held;
    Dispatcher dispatcher;
    const Handle a = makeRecorder<Record>(journal, "a");
    const Handle b = makeRecorder<Record>(journal, "b");
    const Handle extra = makeRecorder<Record>(journal, "c");
    dispatcher.subscribe(
        makeRecorder<Record>(journal, "blocker", [&](const Record&) { held.arrive(); }), 0);
    dispatcher.subscribe(a, 1);
    dispatcher.subscribe(b, 2);
    std::thread delivery([&] { dispatcher.handleEvent(Record()); });
    held.waitForArrivals(1);

    c.change(dispatcher, a, b, extra);
    std::vector<std::string> table;
    for (const auto& entry : dispatcher.getSubscribers()) {
      // The blocker has no handle in the test, so an entry that matches none of the three known
      // handles is taken to be it.
      table.push_back(entry.second == a       ? "a"
                      : entry.second == b     ? "b"
                      : entry.second == extra ? "c"
                                              : "blocker");
    }
    EXPECT_EQ(table, c.later) << "getSubscribers shows the changed table at once";

    held.open();
    delivery.join();
    // The same result for all four cases: the delivery finishes over the table it started with,
    // even where "a" was unsubscribed meanwhile.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"blocker", "a", "b"}));
    dispatcher.handleEvent(Record());
    EXPECT_EQ(journal.take(), c.later);

    // No reference is left behind by the generation the delivery held.
    for (const Handle* h : {&a, &b, &extra}) {
      // One reference belongs to the handle in this test and one to each table entry. After
      // "subscribe again", "a" has two entries and a count of 3, while "c" has none and a count of
      // 1.
      long entries = 0;
      for (const auto& entry : tableOf(dispatcher)) entries += entry.second == h->get();
      EXPECT_EQ((*h)->useCount(), 1 + entries);
    }
  }
}

TEST_F(HeldDeliveryTest, MoreConcurrentDeliveriesThanHazardSlotsShareTheirSnapshot) {
  constexpr int kThreads = 12;
  Dispatcher dispatcher;
  dispatcher.subscribe(blocker(), 0);
  dispatcher.subscribe(Handle(new Witness(journal, "after", destroyedOn)), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] { dispatcher.handleEvent(Record()); });
  // All twelve deliveries are now inside the blocker together, each with its snapshot taken, so
  // the changes below must not reach any of them.
  gate.waitForArrivals(kThreads);

  dispatcher.unsubscribeAll();
  auto late = makeRecorder<Record>(journal, "late");
  dispatcher.subscribe(late, 0);
  // The blocker and "after" live on through the deliveries, and "late" is held by the new table
  // and by its handle.
  EXPECT_EQ(liveReceivers().load(), 3);

  gate.open();
  for (auto& thread : threads) thread.join();
  // The twelve threads interleave freely after the gate opens, so calls are counted per name and
  // not compared in order.
  const auto calls = journal.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "blocker"), kThreads);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "after"), kThreads);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "late"), 0);
  // "late" is a Recorder and does not report to destroyedOn, so the two ids belong to the blocker
  // and to "after".
  EXPECT_EQ(destroyedOn.take().size(), 2u)
      << "each old receiver destroyed once, after the last delivery";
  EXPECT_EQ(liveReceivers().load(), 1);
  dispatcher.unsubscribeAll();
}

TEST_F(HeldDeliveryTest, DestroyedWhileAnotherThreadsDeliveryHoldsTheTable) {
  std::thread::id deliveringThread;
  // On the heap so that it can be deleted while the other thread is still inside its handleEvent.
  auto* dispatcher = new Dispatcher;
  dispatcher->subscribe(blocker(), 0);
  dispatcher->subscribe(Handle(new Witness(journal, "after", destroyedOn)), 1);
  std::thread delivery([&] {
    deliveringThread = std::this_thread::get_id();
    dispatcher->handleEvent(Record());
  });
  gate.waitForArrivals(1);

  // Must not wait for the parked delivery, as the gate opens after it. From here on the delivery
  // runs on what it holds itself.
  delete dispatcher;
  EXPECT_EQ(liveReceivers().load(), 2) << "the delivery still holds them";

  gate.open();
  delivery.join();
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"blocker", "after"}));
  EXPECT_EQ(destroyedOn.take(), (std::vector<std::thread::id>{deliveringThread, deliveringThread}));
}

TEST_F(HeldDeliveryTest, AForkedChildReleasesWhatTheOtherThreadsDeliveriesHeld) {
  // Another thread is inside a delivery when this one forks; in the child that delivery never
  // ends. A change in the child must free the generation it held, and the one a change handed
  // it before the fork.
  const struct {
    const char* name;
    bool handedBeforeTheFork;
  } cases[] = {{"announced", false}, {"handed a reference", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate held;
    Dispatcher dispatcher;
    dispatcher.subscribe(Handle(new Witness(journal, "blocker", destroyedOn, [&] { held.arrive(); })),
                         0);
    // A raw pointer adds no reference, so the table is the sole owner. The pointer stays usable
    // because the parked delivery keeps the receiver alive even after it is unsubscribed.
    auto* after = new Witness(journal, "after", destroyedOn);
    dispatcher.subscribe(Handle(after), 1);
    std::thread delivery([&] { dispatcher.handleEvent(Record()); });
    held.waitForArrivals(1);
    if (c.handedBeforeTheFork) dispatcher.unsubscribe(Handle(after));
    // A forked process contains only the thread that called fork, so the parked delivery does not
    // go on there. The child changes its own copy of the memory, and the parent's delivery can
    // still finish below.
    const int child = QRBTest::runInChild([&] {
      dispatcher.unsubscribeAll();
      return liveReceivers().load() == 0 ? 0 : 1;
    });
    EXPECT_EQ(child, 0) << "the child kept receivers that nothing there reads";
    held.open();
    delivery.join();
    journal.take();
    destroyedOn.take();
  }
}

TEST_F(HeldDeliveryTest, AForkedChildsChangeIgnoresTheDeliveriesThatDidNotSurvive) {
  // Another thread is inside a delivery when this one forks. In the child that delivery is
  // gone, so a change may edit the table in place: an unsubscribe that finds no memory for a
  // copy still releases its receiver at once, instead of marking it removed for later.
  Gate held;
  Dispatcher dispatcher;
  dispatcher.subscribe(Handle(new Witness(journal, "blocker", destroyedOn, [&] { held.arrive(); })),
                       0);
  Handle subscribed = makeRecorder<Record>(journal, "removed");
  QRB::QRBReceiver<Record>* const removed = subscribed.get();
  dispatcher.subscribe(std::move(subscribed), 1);
  std::thread delivery([&] { dispatcher.handleEvent(Record()); });
  held.waitForArrivals(1);
  const int child = QRBTest::runInChild([&] {
    Handle last(removed);
    QRBTest::FailingAllocator::ScopedFailure fail(0);
    dispatcher.unsubscribe(std::move(last));
    return liveReceivers().load() == 1 ? 0 : 1;
  });
  EXPECT_EQ(child, 0) << "the child's change treated a dead thread's delivery as alive";
  held.open();
  delivery.join();
  dispatcher.unsubscribeAll();
  journal.take();
  destroyedOn.take();
}

TEST_F(HeldDeliveryTest, AThreadStartedInAForkedChildFindsItsRecordAnnouncingNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not let a child of a threaded process start threads";
#endif
  // Another thread is two deliveries deep when this one forks. In the child its record is free
  // again, and the child's next new thread takes it: the two announcements of the thread that did
  // not survive must be gone, or a change would take them for deliveries of the new thread (and,
  // with no memory for a copy, keep a receiver it removes).
  Gate held;
  Dispatcher dispatcher;
  dispatcher.subscribe(makeRecorder<Record>(journal, "nest",
                                            [&](const Record& r) {
                                              if (r.value == 0) dispatcher.handleEvent(Record{1});
                                              if (r.value == 1) held.arrive();
                                            }),
                       0);
  Handle subscribed = makeRecorder<Record>(journal, "removed");
  QRB::QRBReceiver<Record>* const removed = subscribed.get();
  dispatcher.subscribe(std::move(subscribed), 1);
  std::thread delivery([&] { dispatcher.handleEvent(Record{0}); });
  held.waitForArrivals(1);
  const int child = QRBTest::runInChild([&] {
    Dispatcher other;
    other.subscribe(makeRecorder<Record>(journal, "other"), 0);
    QRBTest::Gate idle;
    std::thread newcomer([&] {
      other.handleEvent(Record{0});  // takes the free record with the lowest index, and its slot 0
      idle.arrive();
    });
    idle.waitForArrivals(1);
    bool released = false;
    {
      Handle last(removed);
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      dispatcher.unsubscribe(std::move(last));
      released = liveReceivers().load() == 2;  // "nest" and "other"
    }
    idle.open();
    newcomer.join();
    return released ? 0 : 1;
  });
  EXPECT_EQ(child, 0) << "the new thread's record still announced the old thread's deliveries";
  held.open();
  delivery.join();
  dispatcher.unsubscribeAll();
  journal.take();
}

TEST(ForkTest, AChildOfThreadsDeliveringPastTheirSlotsChangesAndKeepsNothingOfThem) {
  // Four threads only deliver, each nested one deeper than a thread has slots, so that the
  // innermost delivery takes a counted reference; the main thread forks again and again. A
  // child's first change must not wait for a lock that a thread which did not survive took,
  // and nothing those threads held may keep a receiver alive in the child.
  class Nest : public QRB::QRBReceiver<Record> {
   public:
    explicit Nest(Dispatcher& dispatcher_) : dispatcher(dispatcher_) {}
    void handleEvent(const Record& r) override {
      if (r.value < static_cast<int>(QRB::Details::kHazardSlots)) {
        dispatcher.handleEvent(Record{r.value + 1});
      }
    }

   private:
    Dispatcher& dispatcher;
    QRBTest::LiveCounter counter{liveReceivers()};
  };
  class Leaf : public QRB::QRBReceiver<Record> {
   public:
    void handleEvent(const Record&) override {}

   private:
    QRBTest::LiveCounter counter{liveReceivers()};
  };
  Dispatcher dispatcher;
  dispatcher.subscribe(Handle(new Nest(dispatcher)), 0);
  dispatcher.subscribe(Handle(new Leaf), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> deliverers;
  for (int t = 0; t < 4; ++t) {
    deliverers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) dispatcher.handleEvent(Record{0});
    });
  }
  for (int fork = 0; fork < 100; ++fork) {
    const int child = QRBTest::runInChild(
        [&] {
          dispatcher.subscribe(Handle(new Leaf), 2);
          dispatcher.unsubscribeAll();
          QRB::waitForDeliveries();  // the other threads' deliveries will never end here
          return liveReceivers().load() == 0 ? 0 : 1;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(child, 0) << "fork " << fork << ": "
                        << (child == -1 ? "the child hung" : "receivers were kept alive");
    if (child != 0) break;
  }
  stop.store(true);
  for (auto& thread : deliverers) thread.join();
  dispatcher.unsubscribeAll();
  EXPECT_EQ(liveReceivers().load(), 0);
}

TEST_F(HeldDeliveryTest, AProcessWideBarrierThatFailsLaterMakesEveryLeaveFenced) {
  // membarrier worked when the library registered it, and is refused from some moment on (a
  // filter added later); the first change that hands a reference to another thread notices.
  {
    Dispatcher warmUp;  // the process's first delivery decides how leaves clear slots
    warmUp.subscribe(makeRecorder<Record>(journal, "warm-up"), 0);
    warmUp.handleEvent(Record());
    journal.take();
  }
  // Without the plain mode there is no switch to a fenced one to observe, so the test is skipped.
  if (QRB::Details::QRBStdSync::leaveMode() != QRB::Details::kPlainLeave) {
    GTEST_SKIP() << "membarrier is not available to this process at all";
  }
  // This style runs the test again in a fresh process instead of continuing in a bare fork, which
  // suits a body that starts threads. The refused system call also stays confined to that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means that the leave mode turned fenced and no receiver was left. Code 1 means
  // that one of these failed, 2 that the refusal could not be set up, and 3 that the process did
  // not start in plain mode.
  EXPECT_EXIT(
      {
        Dispatcher dispatcher;
        Gate held;
        dispatcher.subscribe(Handle(new Witness(journal, "blocker", destroyedOn,
                                                [&] { held.arrive(); })),
                             0);
        auto* after = new Witness(journal, "after", destroyedOn);
        dispatcher.subscribe(Handle(after), 1);
        std::thread delivery([&] { dispatcher.handleEvent(Record()); });
        held.waitForArrivals(1);
        if (QRB::Details::QRBStdSync::leaveMode() != QRB::Details::kPlainLeave) std::exit(3);
        if (!QRBTest::refuseMembarrier(EPERM)) std::exit(2);
        dispatcher.unsubscribe(Handle(after));
        const bool fenced = QRB::Details::QRBStdSync::leaveMode() == QRB::Details::kFencedLeave;
        held.open();
        delivery.join();
        dispatcher.unsubscribeAll();
        std::exit(fenced && liveReceivers().load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HeldDeliveryTest, UnsubscribeWithoutMemoryWhileOtherThreadsHoldTwoGenerations) {
  // Thread 1 holds the first generation, thread 2 the one after "a" left; "c" leaves while
  // there is no memory for a copy. Each delivery still reaches what its snapshot had.
  Gate first;
  Gate second;
  // Each thread has its own copy: 1 and 2 in the two delivering threads, 0 in the test's thread.
  // The lambdas read it in whichever thread calls them, so the journal shows whose delivery made a
  // call.
  thread_local int role = 0;
  Dispatcher dispatcher;
  auto recorder = [&](const char* name, std::function<void()> action = {}) {
    return QRB::makeReceiver<Record>([&journal = journal, name, action](const Record&) {
      journal.add(std::to_string(role) + ":" + name);
      if (action) action();
    });
  };
  const Handle a = recorder("a");
  const Handle c = recorder("c");
  // Parks threads 1 and 2 at separate gates and lets role 0 pass, so the test's own thread can
  // deliver while both are held.
  dispatcher.subscribe(recorder("hold",
                                [&] {
                                  if (role == 1) first.arrive();
                                  if (role == 2) second.arrive();
                                }),
                       0);
  dispatcher.subscribe(a, 1);
  dispatcher.subscribe(c, 2);

  std::thread one([&] {
    role = 1;
    dispatcher.handleEvent(Record());
  });
  first.waitForArrivals(1);
  // Thread 1 keeps hold, a, c. Thread 2, started after this, takes its snapshot of hold, c.
  dispatcher.unsubscribe(a);
  std::thread two([&] {
    role = 2;
    dispatcher.handleEvent(Record());
  });
  second.waitForArrivals(1);
  {
    // Makes the very first allocation fail, and only within this block, so that the journal and
    // the checks after it have memory again.
    QRBTest::FailingAllocator::ScopedFailure fail(0);
    EXPECT_EQ(dispatcher.unsubscribe(c), 0);
    EXPECT_TRUE(QRBTest::FailingAllocator::failed()) << "the copy was tried";
  }
  // A third delivery skips "c" although its entry could not be taken out by copying. The two
  // parked snapshots must still reach it.
  dispatcher.handleEvent(Record());
  std::vector<std::string> calls = journal.take();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"0:hold", "1:hold", "2:hold"}));
  EXPECT_EQ(tableOf(dispatcher).size(), 1u);

  // Ends the newer generation's delivery first, while thread 1 still reads the older one.
  second.open();
  two.join();
  first.open();
  one.join();
  calls = journal.take();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"1:a", "1:c", "2:c"}));
  // Both old generations are gone, so the handle in this test holds the one remaining reference.
  EXPECT_EQ(a->useCount(), 1);
  EXPECT_EQ(c->useCount(), 2) << "the entry marked removed still holds it";
  dispatcher.subscribe(recorder("late"), 3);  // the next change finds memory
  EXPECT_EQ(c->useCount(), 1);
  dispatcher.unsubscribeAll();
}

}  // namespace
