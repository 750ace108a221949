/*
 * Checks the life of a scoped subscription, the object that subscribeScoped returns and whose end
 * takes one entry out of a dispatcher's table. The tests subscribe recorders that write their
 * names to the fixture's journal, end subscriptions in various ways, and compare the next
 * delivery's names, in call order, with the expected list. A shared count of live recorders shows
 * when a receiver is really released. Later tests end subscriptions inside a delivery, from a
 * receiver's destructor, and on another thread while the dispatcher itself is being destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EventBusFixtures.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;
using QRBTest::tableOf;

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

class SubscriptionTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so a count above zero means that something still
  // holds a recorder. Receivers written out in a test, such as Owner and Flag, carry no counter
  // and are not covered here.
  void TearDown() override { EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked"; }

  // Delivers one record and returns the names it produced. Taking them empties the journal, so a
  // second call in the same test sees only its own delivery.
  std::vector<std::string> deliver(Dispatcher& dispatcher) {
    dispatcher.handleEvent(Record());
    return journal.take();
  }

  // Recorders keep writing here for as long as they are subscribed. As a fixture member it
  // outlives the dispatchers that are local to a test.
  CallJournal journal;
};

// Because one receiver fills three entries, removal by receiver and removal by entry give
// different results. Resetting the entry at 1 turns r, r, x, r into r, x, r, whereas
// unsubscribe(r) leaves only x.
TEST_F(SubscriptionTest, RemovesExactlyTheEntryItMade) {
  // "r" stands in the table three times: plainly at 0, scoped at 1 and scoped at 2.
  const struct {
    const char* name;
    // Gets both subscriptions by reference, so a case can end one, move one or leave both alone.
    // In the move case at1 first gives up its own entry at 1 and then owns the one at 2, which is
    // why the result equals that of a plain reset of at1.
    std::function<void(Dispatcher&, const Handle&, QRB::QRBSubscription& at1,
                       QRB::QRBSubscription& at2)>
        act;
    std::vector<std::string> after;
  } cases[] = {
      {"reset", [](auto&, auto&, auto& at1, auto&) { at1.reset(); }, {"r", "x", "r"}},
      {"destroyed",
       [](auto&, auto&, auto&, auto& at2) { QRB::QRBSubscription gone(std::move(at2)); },
       {"r", "r", "x"}},
      {"both",
       [](auto&, auto&, auto& at1, auto& at2) {
         at1.reset();
         at2.reset();
       },
       {"r", "x"}},
      {"moved onto the other",
       [](auto&, auto&, auto& at1, auto& at2) { at1 = std::move(at2); },
       {"r", "x", "r"}},
      {"unsubscribe takes all three",
       [](Dispatcher& d, const Handle& r, auto&, auto&) { d.unsubscribe(r); },
       {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatcher dispatcher;
    const Handle r = makeRecorder<Record>(journal, "r");
    dispatcher.subscribe(r, 0);
    QRB::QRBSubscription at1 = dispatcher.subscribeScoped(r, 1);
    // Shares position 1 with the scoped "r" but is subscribed after it, so it is called after it:
    // equal positions keep the order of subscription.
    dispatcher.subscribe(makeRecorder<Record>(journal, "x"), 1);
    QRB::QRBSubscription at2 = dispatcher.subscribeScoped(r, 2);
    EXPECT_EQ(deliver(dispatcher), (std::vector<std::string>{"r", "r", "x", "r"}));
    c.act(dispatcher, r, at1, at2);
    EXPECT_EQ(deliver(dispatcher), c.after);
  }
}

TEST_F(SubscriptionTest, ActiveSaysWhetherTheEntryIsStillThere) {
  const struct {
    const char* name;
    // Takes the owning pointer by reference so that a case can destroy the dispatcher while the
    // subscription still exists.
    std::function<void(std::unique_ptr<Dispatcher>&, const Handle&, QRB::QRBSubscription&)> act;
    bool active;
  } cases[] = {
      {"untouched", [](auto&, auto&, auto&) {}, true},
      {"reset", [](auto&, auto&, QRB::QRBSubscription& s) { s.reset(); }, false},
      {"moved from",
       [](auto&, auto&, QRB::QRBSubscription& s) { QRB::QRBSubscription t(std::move(s)); }, false},
      {"unsubscribe", [](auto& d, const Handle& r, auto&) { d->unsubscribe(r); }, false},
      {"unsubscribeAll", [](auto& d, auto&, auto&) { d->unsubscribeAll(); }, false},
      {"dispatcher destroyed", [](auto& d, auto&, auto&) { d.reset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dispatcher = std::make_unique<Dispatcher>();
    const Handle r = makeRecorder<Record>(journal, "r");
    QRB::QRBSubscription subscription = dispatcher->subscribeScoped(r, 0);
    EXPECT_TRUE(subscription.active());
    c.act(dispatcher, r, subscription);
    EXPECT_EQ(subscription.active(), c.active);
    // For most cases this is a second end of the same entry, which must do nothing. Only
    // "untouched" still has an entry to remove here.
    subscription.reset();  // also when the dispatcher is gone
    EXPECT_FALSE(subscription.active());
    if (dispatcher) {
      EXPECT_TRUE(dispatcher->getSubscribers().empty());
    }
    // The local handle is the only reference left: neither the table nor the ended subscription
    // keeps one.
    EXPECT_EQ(r->useCount(), 1);
  }
}

TEST_F(SubscriptionTest, EmptyHandlesMakeEmptySubscriptions) {
  Dispatcher dispatcher;
  QRB::QRBSubscription none;
  EXPECT_FALSE(none.active());
  // A null handle adds no entry, so the subscription that comes back has nothing to end.
  QRB::QRBSubscription refused = dispatcher.subscribeScoped(Handle(), 0);
  EXPECT_FALSE(refused.active());
  EXPECT_TRUE(dispatcher.getSubscribers().empty());
  // Moving from and onto empty subscriptions, and resetting one, must work without any dispatcher
  // behind them.
  refused = std::move(none);
  refused.reset();
}

TEST_F(SubscriptionTest, OutlivesItsDispatcher) {
  QRB::QRBSubscription subscription;
  {
    Dispatcher dispatcher;
    // The handle is a temporary, so once this statement ends the dispatcher's side holds the sole
    // reference and the inner scope's end releases the receiver.
    subscription = dispatcher.subscribeScoped(makeRecorder<Record>(journal, "r"), 0);
    EXPECT_EQ(liveReceivers().load(), 1);
  }
  EXPECT_EQ(liveReceivers().load(), 0) << "the dispatcher released the receiver";
  EXPECT_FALSE(subscription.active());
}  // destroyed after the dispatcher: nothing to do, nothing touched

// A delivery keeps to the table it started with. The victim is therefore still called in the
// delivery that removes it, and is missing only from the next one.
TEST_F(SubscriptionTest, ResetInsideADeliveryActsLikeUnsubscribe) {
  // "victim" follows "remover" in the table; "self" removes itself.
  const struct {
    const char* name;
    bool selfReset;
    std::vector<std::string> first;
    std::vector<std::string> next;
  } cases[] = {
      {"by an earlier receiver", false, {"remover", "victim", "after"}, {"remover", "after"}},
      {"by the receiver itself", true, {"remover", "victim", "after"}, {"remover", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatcher dispatcher;
    QRB::QRBSubscription victim;
    dispatcher.subscribe(makeRecorder<Record>(journal, "remover",
                                              [&](const Record&) {
                                                // Runs again in the second delivery, when the
                                                // subscription is already empty and the reset has no
                                                // effect.
                                                if (!c.selfReset) victim.reset();
                                              }),
                         0);
    victim = dispatcher.subscribeScoped(makeRecorder<Record>(journal, "victim",
                                                             [&](const Record&) {
                                                               // The receiver ends its own entry while its handler
                                                               // is running. The count stays at 3 because the
                                                               // running delivery still refers to it, and falls to
                                                               // 2 when that delivery is over.
                                                               if (c.selfReset) victim.reset();
                                                               // only the snapshot holds it now
                                                               EXPECT_EQ(liveReceivers().load(), 3);
                                                             }),
                                        1);
    dispatcher.subscribe(makeRecorder<Record>(journal, "after"), 2);
    EXPECT_EQ(deliver(dispatcher), c.first);
    EXPECT_EQ(liveReceivers().load(), 2) << "the delivery released the victim";
    EXPECT_EQ(deliver(dispatcher), c.next);
  }
}

TEST_F(SubscriptionTest, AReceiverReleasedByItsSubscriptionMayDestroyTheDispatcher) {
  // The receiver's destructor deletes the dispatcher: the reset must hold no lock and no
  // claim on the dispatcher by then, or the destructor would wait for itself.
  class Owner : public QRB::QRBReceiver<Record> {
   public:
    // Binds to the test's own pointer, not a copy, so that the destructor can null it and the test
    // can see that it ran.
    explicit Owner(Dispatcher*& dispatcher_) : dispatcher(dispatcher_) {}
    ~Owner() override {
      delete dispatcher;
      dispatcher = nullptr;
    }
    void handleEvent(const Record&) override {}

   private:
    Dispatcher*& dispatcher;
  };
  auto* dispatcher = new Dispatcher;
  // The temporary handle leaves the table with the last reference, so the reset below runs ~Owner,
  // and with it the dispatcher's destructor, before it returns.
  QRB::QRBSubscription subscription = dispatcher->subscribeScoped(Handle(new Owner(dispatcher)), 0);
  subscription.reset();
  EXPECT_EQ(dispatcher, nullptr);
}

TEST_F(SubscriptionTest, TheReceiverGoesWithTheSubscriptionOnTheThreadThatEndsIt) {
  Dispatcher dispatcher;
  std::atomic<bool> destroyed{false};
  class Flag : public QRB::QRBReceiver<Record> {
   public:
    explicit Flag(std::atomic<bool>& destroyed_) : destroyed(destroyed_) {}
    ~Flag() override { destroyed = true; }
    void handleEvent(const Record&) override {}

   private:
    std::atomic<bool>& destroyed;
  };
  QRB::QRBSubscription subscription = dispatcher.subscribeScoped(Handle(new Flag(destroyed)), 0);
  // The lambda owns the subscription and must be mutable, as reset changes it. After the join the
  // flag tells that the receiver went with the reset, while the dispatcher is still alive.
  std::thread other([s = std::move(subscription)]() mutable { s.reset(); });
  other.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_TRUE(dispatcher.getSubscribers().empty());
}

TEST_F(SubscriptionTest, DestroyedOnOneThreadWhileTheDispatcherIsDestroyedOnAnother) {
  // Every round races the destruction of a dispatcher against the destruction of its
  // subscriptions; under the sanitizers any touch of the freed dispatcher shows.
  constexpr int kRounds = 200;
  constexpr int kSubscriptions = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto* dispatcher = new Dispatcher;
    std::vector<QRB::QRBSubscription> subscriptions;
    for (int i = 0; i < kSubscriptions; ++i) {
      subscriptions.push_back(dispatcher->subscribeScoped(makeRecorder<Record>(journal, "r"), i));
    }
    std::atomic<bool> go{false};
    std::thread ender([&] {
      // Holds the thread back until the dispatcher is about to be deleted; otherwise the time
      // taken to start it could keep the two sides from overlapping.
      while (!go.load()) {
      }
      for (auto& s : subscriptions) s.reset();
    });
    go = true;
    // Even rounds offer the other thread a head start and odd rounds go straight to the delete,
    // which varies which side comes first.
    if (round % 2 == 0) std::this_thread::yield();
    delete dispatcher;
    // The join must come before the count is read and before the round's locals, which the thread
    // uses by reference, go out of scope.
    ender.join();
    ASSERT_EQ(liveReceivers().load(), 0) << "round " << round;
  }
}

// One event holding alert data reaches the generic side first and then the typed side. Ending the
// generic subscription leaves the typed one in place, so the next delivery gives only "T".
TEST_F(SubscriptionTest, BothSidesOfALoggedDispatcherHandOutSubscriptions) {
  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> dispatcher;
  QRB::QRBSubscription generic =
      dispatcher.genericSide().subscribeScoped(makeRecorder<QRB::QRBEvent>(journal, "G"), 0);
  QRB::QRBSubscription typed =
      dispatcher.typedSide().subscribeScoped(makeRecorder<QRB::QRBAlertData>(journal, "T"), 0);
  const QRB::QRBEvent event(boost::make_shared<QRB::QRBAlertData>());
  dispatcher.handleEvent(event);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"G", "T"}));
  generic.reset();
  dispatcher.handleEvent(event);
  EXPECT_EQ(journal.take(), std::vector<std::string>{"T"});
  typed.reset();
  dispatcher.handleEvent(event);
  EXPECT_TRUE(journal.take().empty());
}

}  // namespace
