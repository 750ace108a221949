// Allocation failure at every position of every dispatcher operation, and
// receivers that throw at every position of a delivery.
//
// After each failure: the exception reached the caller, the table is exactly
// as before (the same receivers, priorities and order), every receiver's count
// is as before (the snapshot was released), nothing leaked, and the lock is
// free for another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FailingAllocator.h"
#include "FaultInjection.h"
#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"

namespace {

using QRBTest::FailingAllocator;

struct Note {
  int value = 0;
};

std::atomic<int> liveCount{0};

// Records its calls in a list (one allocation per call, so deliveries fail
// inside receivers too); may throw, or change the table first, when told.
template <class T>
class Probe : public QRB::QRBReceiver<T> {
 public:
  using Handle = boost::intrusive_ptr<QRB::QRBReceiver<T>>;

  Probe(std::list<std::string>& calls_, std::string name_)
      : calls(calls_), name(std::move(name_)) {}

  void handleEvent(const T& record) override {
    called(name);
    if (onCall) onCall(record);
  }
  void handleEventLoss(const QRB::QRBEID&) override { called(name + ":loss"); }

  bool throws = false;
  QRB::QRBDispatcher<T>* leaveFrom = nullptr;  // unsubscribes itself from there first
  std::function<void(const T&)> onCall;        // runs after the call is recorded

 private:
  void called(const std::string& entry) {
    calls.push_back(entry + std::string(24, '.'));  // long enough to allocate
    if (leaveFrom != nullptr) leaveFrom->unsubscribe(Handle(this));
    if (throws) throw std::runtime_error(name);
  }

  std::list<std::string>& calls;
  std::string name;
  QRBTest::LiveCounter live{liveCount};
};

// What a table holds, in order: priority and receiver of each entry.
template <class T>
std::vector<std::pair<int, const void*>> tableOf(const QRB::QRBDispatcher<T>& dispatcher) {
  std::vector<std::pair<int, const void*>> table;
  for (const auto& entry : dispatcher.getSubscribers()) {
    table.emplace_back(entry.first, entry.second.get());
  }
  return table;
}

std::vector<std::string> names(const std::list<std::string>& calls) {
  std::vector<std::string> result;
  for (const std::string& call : calls) result.push_back(call.substr(0, call.find('.')));
  return result;
}

class DispatcherFaultTest : public ::testing::Test {
 protected:
  using Dispatcher = QRB::QRBDispatcher<Note>;
  using Handle = boost::intrusive_ptr<Probe<Note>>;

  void SetUp() override {
    for (const char* name : {"a", "b", "c", "d"})
      probes.push_back(Handle(new Probe<Note>(calls, name)));
    subscribeProbes();
  }
  void subscribeProbes() {
    dispatcher.subscribe(probes[0], 5);
    dispatcher.subscribe(probes[1], -1);
    dispatcher.subscribe(probes[2], 5);
    dispatcher.subscribe(probes[3], 9);
    dispatcher.subscribe(probes[1], 9);  // twice, at another priority
  }
  void TearDown() override {
    dispatcher.unsubscribeAll();
    probes.clear();
    EXPECT_EQ(liveCount.load(), 0) << "every receiver destroyed exactly once";
  }

  std::vector<int> counts() const {
    std::vector<int> result;
    for (const Handle& p : probes) result.push_back(p->useCount());
    return result;
  }
  bool lockIsFree() {
    return QRBTest::completesOnAnotherThread([this] { (void)dispatcher.getSubscribers(); });
  }

  std::list<std::string> calls;
  std::vector<Handle> probes;
  Dispatcher dispatcher;
};

TEST_F(DispatcherFaultTest, AllocationFailureAtEveryPositionLeavesTheTableAsItWas) {
  const Handle extra(new Probe<Note>(calls, "extra"));
  QRB::QRBSubscription scopedExtra;
  const Note note;
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  const struct {
    const char* name;
    std::function<void()> operation;
  } operations[] = {
      {"subscribe", [&] { dispatcher.subscribe(extra, 5); }},
      {"subscribe again", [&] { dispatcher.subscribe(probes[0], 5); }},
      {"subscribeScoped", [&] { scopedExtra = dispatcher.subscribeScoped(extra, 5); }},
      {"getSubscribers", [&] { (void)dispatcher.getSubscribers(); }},
      {"handleEvent", [&] { dispatcher.handleEvent(note); }},
      {"handleEventLoss", [&] { dispatcher.handleEventLoss(eid); }},
  };
  long injected = 0;
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    const auto table = tableOf(dispatcher);
    const std::vector<int> before = counts();
    const int extraCount = extra->useCount();
    long allocated = 0;
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          allocated = FailingAllocator::liveAllocations();
          op.operation();
        },
        [&](long k) {
          calls.clear();
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
          EXPECT_EQ(tableOf(dispatcher), table) << "k=" << k;
          EXPECT_EQ(counts(), before) << "k=" << k;
          EXPECT_EQ(extra->useCount(), extraCount) << "k=" << k;
          ASSERT_TRUE(lockIsFree()) << "k=" << k;
        },
        [&](long k) { ADD_FAILURE() << "the allocation failure was swallowed at k=" << k; });
    // A table with room to spare may insert without allocating; a delivery
    // always allocates, in the receivers at least.
    if (std::string(op.name).rfind("handle", 0) == 0) {
      EXPECT_GT(positions, 0);
    }
    injected += positions;
    // The clean run did the operation once; undo it for the next one.
    calls.clear();
    if (std::string(op.name) == "subscribe") dispatcher.unsubscribe(extra);
    scopedExtra.reset();
    if (std::string(op.name) == "subscribe again") {
      dispatcher.unsubscribe(probes[0]);
      dispatcher.subscribe(probes[0], 5);
    }
  }
  RecordProperty("positions", static_cast<int>(injected));
}

TEST_F(DispatcherFaultTest, AReceiverThrowingAtEveryPositionStopsOnlyThatDelivery) {
  // Table order: b(-1), a(5), c(5), d(9), b(9).
  const std::vector<std::string> order = {"b", "a", "c", "d", "b"};
  const std::vector<int> throwers = {1, 0, 2, 3};  // probe index at each position 0..3
  const auto table = tableOf(dispatcher);
  const std::vector<int> before = counts();
  for (std::size_t position = 0; position < throwers.size(); ++position) {
    SCOPED_TRACE("position " + std::to_string(position));
    probes[throwers[position]]->throws = true;
    EXPECT_THROW(dispatcher.handleEvent(Note()), std::runtime_error);
    EXPECT_EQ(names(calls), std::vector<std::string>(order.begin(), order.begin() + position + 1));
    calls.clear();
    EXPECT_THROW(dispatcher.handleEventLoss(QRB::QRBEID()), std::runtime_error);
    EXPECT_EQ(calls.size(), position + 1);
    calls.clear();
    probes[throwers[position]]->throws = false;

    EXPECT_EQ(tableOf(dispatcher), table);
    EXPECT_EQ(counts(), before);
    ASSERT_TRUE(lockIsFree());
    dispatcher.handleEvent(Note());
    EXPECT_EQ(names(calls), order) << "the next delivery reaches everyone again";
    calls.clear();
  }
}

TEST_F(DispatcherFaultTest, AThrowerThatLeftTheTableFirstIsGoneAndNothingElseChanged) {
  probes[2]->leaveFrom = &dispatcher;
  probes[2]->throws = true;
  auto table = tableOf(dispatcher);
  EXPECT_THROW(dispatcher.handleEvent(Note()), std::runtime_error);
  EXPECT_EQ(names(calls), (std::vector<std::string>{"b", "a", "c"}));
  table.erase(table.begin() + 2);
  EXPECT_EQ(tableOf(dispatcher), table);
  EXPECT_EQ(probes[2]->useCount(), 1) << "only the test's handle is left";
  ASSERT_TRUE(lockIsFree());
}

// Removal cannot fail, whether by unsubscribe or by resetting a scoped subscription. Nested
// deliveries each hold a different generation of the table; at every level one receiver is
// removed, with its allocations failing or not as the case says, then the next level
// delivers. Whatever failed, every delivery reaches exactly the receivers its snapshot had,
// later deliveries none of those removed, and every reference comes back.
TEST_F(DispatcherFaultTest, RemovalCannotFailWhileNestedDeliveriesHoldEveryGeneration) {
  // Table order: n(-10), b(-1), a(5), c(5), d(9), b(9); levels remove a, c, d, b.
  const std::vector<std::size_t> victims = {0, 2, 3, 1};
  const std::vector<std::string> expected = {"n", "n", "n", "n",        // levels 0..3 first
                                             "b", "b",                  // level 3
                                             "b", "d", "b",             // level 2
                                             "b", "c", "d", "b",        // level 1
                                             "b", "a", "c", "d", "b"};  // level 0
  const std::vector<int> before = counts();
  for (const bool scoped : {false, true}) {
    for (unsigned failing = 0; failing < (1u << victims.size()); ++failing) {
      SCOPED_TRACE(std::string(scoped ? "subscription resets" : "unsubscribes") +
                   ", failing ones (bit mask) " + std::to_string(failing));
      // The same table, made of scoped subscriptions: one per entry, two for b.
      std::vector<std::vector<QRB::QRBSubscription>> subscriptions(probes.size());
      if (scoped) {
        dispatcher.unsubscribeAll();
        for (const auto& [probe, priority] :
             std::vector<std::pair<std::size_t, int>>{{0, 5}, {1, -1}, {2, 5}, {3, 9}, {1, 9}}) {
          subscriptions[probe].push_back(dispatcher.subscribeScoped(probes[probe], priority));
        }
      }
      const Handle nester(new Probe<Note>(calls, "n"));
      nester->onCall = [&](const Note& note) {
        const auto level = static_cast<std::size_t>(note.value);
        {
          FailingAllocator::ScopedFailure fail((failing >> level) & 1u ? 0 : -1);
          try {
            if (scoped) {
              for (QRB::QRBSubscription& s : subscriptions[victims[level]]) s.reset();
            } else {
              EXPECT_EQ(dispatcher.unsubscribe(probes[victims[level]]), 0);
            }
          } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "the removal threw at level " << level;
          }
        }
        if (level + 1 < victims.size()) dispatcher.handleEvent(Note{note.value + 1});
      };
      dispatcher.subscribe(nester, -10);
      dispatcher.handleEvent(Note{0});
      EXPECT_EQ(names(calls), expected);
      calls.clear();

      nester->onCall = nullptr;
      dispatcher.handleEvent(Note{0});
      EXPECT_EQ(names(calls), std::vector<std::string>{"n"}) << "the removed receivers are gone";
      calls.clear();
      // The next change finds memory and releases whatever the failures left.
      dispatcher.unsubscribe(nester);
      EXPECT_TRUE(tableOf(dispatcher).empty());
      EXPECT_EQ(nester->useCount(), 1);
      for (const Handle& p : probes) EXPECT_EQ(p->useCount(), 1);
      subscribeProbes();
      EXPECT_EQ(counts(), before);
    }
  }
}

// A dispatcher's first subscription also makes its table and anchor: failing any of those
// allocations leaves it empty and usable, with nothing leaked.
TEST_F(DispatcherFaultTest, AFreshDispatchersFirstSubscriptionFailsCleanly) {
  const struct {
    const char* name;
    bool scoped;
  } ways[] = {{"subscribe", false}, {"subscribeScoped", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int count = probes[0]->useCount();
    long allocated = 0;
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          Dispatcher fresh;
          allocated = FailingAllocator::liveAllocations();
          if (way.scoped) {
            QRB::QRBSubscription s = fresh.subscribeScoped(probes[0], 0);
          } else {
            fresh.subscribe(probes[0], 0);
          }
        },
        [&](long k) {
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
          EXPECT_EQ(probes[0]->useCount(), count) << "k=" << k;
        });
    EXPECT_GE(positions, 2) << "the table and the anchor";
    Dispatcher fresh;
    const Note note;
    QRB::QRBSubscription s = fresh.subscribeScoped(probes[0], 0);
    fresh.handleEvent(note);
    EXPECT_EQ(names(calls), std::vector<std::string>{"a"});
    calls.clear();
  }
}

// The logged dispatcher: generic side, payload test, typed side.
class LoggedDispatcherFaultTest : public ::testing::Test {
 protected:
  using Logged = QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent>;
  using Generic = boost::intrusive_ptr<Probe<QRB::QRBEvent>>;
  using Typed = boost::intrusive_ptr<Probe<QRB::QRBEnvStatusEvent>>;

  void SetUp() override {
    for (const char* name : {"g1", "g2"})
      generic.push_back(Generic(new Probe<QRB::QRBEvent>(calls, name)));
    for (const char* name : {"t1", "t2"}) {
      typed.push_back(Typed(new Probe<QRB::QRBEnvStatusEvent>(calls, name)));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      dispatcher.genericSide().subscribe(generic[i], static_cast<int>(i));
      dispatcher.typedSide().subscribe(typed[i], static_cast<int>(i));
    }
  }
  void TearDown() override {
    dispatcher.genericSide().unsubscribeAll();
    dispatcher.typedSide().unsubscribeAll();
    generic.clear();
    typed.clear();
    EXPECT_EQ(liveCount.load(), 0);
  }

  std::vector<int> counts() const {
    std::vector<int> result;
    for (const auto& g : generic) result.push_back(g->useCount());
    for (const auto& t : typed) result.push_back(t->useCount());
    return result;
  }
  bool locksAreFree() {
    return QRBTest::completesOnAnotherThread([this] {
      (void)dispatcher.genericSide().getSubscribers();
      (void)dispatcher.typedSide().getSubscribers();
    });
  }

  std::list<std::string> calls;
  std::vector<Generic> generic;
  std::vector<Typed> typed;
  Logged dispatcher;
  const QRB::QRBEvent event{boost::make_shared<QRB::QRBEnvStatusEvent>()};
};

TEST_F(LoggedDispatcherFaultTest, AllocationFailureAtEveryPositionLeavesBothSidesAsTheyWere) {
  const auto genericTable = tableOf(dispatcher.genericSide());
  const auto typedTable = tableOf(dispatcher.typedSide());
  const std::vector<int> before = counts();
  const long payloadUses = event.getPayload().use_count();
  long allocated = 0;
  const long positions = QRBTest::forEachAllocationFailure(
      [&] {
        allocated = FailingAllocator::liveAllocations();
        dispatcher.handleEvent(event);
      },
      [&](long k) {
        calls.clear();
        EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
        EXPECT_EQ(tableOf(dispatcher.genericSide()), genericTable) << "k=" << k;
        EXPECT_EQ(tableOf(dispatcher.typedSide()), typedTable) << "k=" << k;
        EXPECT_EQ(counts(), before) << "k=" << k;
        EXPECT_EQ(event.getPayload().use_count(), payloadUses) << "k=" << k;
        ASSERT_TRUE(locksAreFree()) << "k=" << k;
      });
  // The four receivers' calls at least (the snapshots may need none).
  EXPECT_GE(positions, 4);
  RecordProperty("positions", static_cast<int>(positions));
}

TEST_F(LoggedDispatcherFaultTest, AThrowerAtEveryPositionStopsTheRestOfThatEvent) {
  const std::vector<std::string> order = {"g1", "g2", "t1", "t2"};
  const long payloadUses = event.getPayload().use_count();
  for (std::size_t position = 0; position < order.size(); ++position) {
    SCOPED_TRACE(order[position]);
    bool& throws = position < 2 ? generic[position]->throws : typed[position - 2]->throws;
    throws = true;
    EXPECT_THROW(dispatcher.handleEvent(event), std::runtime_error);
    throws = false;
    EXPECT_EQ(names(calls), std::vector<std::string>(order.begin(), order.begin() + position + 1));
    calls.clear();
    EXPECT_EQ(event.getPayload().use_count(), payloadUses);
    ASSERT_TRUE(locksAreFree());
    dispatcher.handleEvent(event);
    EXPECT_EQ(names(calls), order);
    calls.clear();
  }
}

}  // namespace
