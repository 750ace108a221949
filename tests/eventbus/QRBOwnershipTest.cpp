// Objects that own what calls them: a receiver that keeps its own subscription, a receiver
// that owns its dispatcher, a logged dispatcher that only its generic receiver keeps. Each
// case lets go of the last outside reference and then lets the library drop its own. Any
// code that runs on freed memory afterwards shows under AddressSanitizer (the library is
// built with it in that suite); the live counts show what was released.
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
#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"

namespace {

using QRBTest::CallJournal;
using QRBTest::liveReceivers;
using QRBTest::makeRecorder;

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;
using Handle = Dispatcher::ReceiverHandle;

class OwnershipTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(liveReceivers().load(), 0) << "a receiver was leaked"; }
  CallJournal journal;
};

// A module that keeps its subscription in itself, the natural way to hold one.
class Module : public QRB::QRBReceiver<Record> {
 public:
  void handleEvent(const Record&) override {}
  QRB::QRBSubscription subscription;

 private:
  QRBTest::LiveCounter counter{liveReceivers()};
};

TEST_F(OwnershipTest, AReceiverLetsGoOfTheSubscriptionThatKeepsIt) {
  // The module's own member ends the entry that holds the module's last reference: the
  // module, and the member with it, are destroyed inside the call.
  const struct {
    const char* name;
    std::function<void(QRB::QRBSubscription&, Dispatcher& other)> letGo;
  } cases[] = {
      {"reset", [](QRB::QRBSubscription& s, Dispatcher&) { s.reset(); }},
      {"assigned an empty one", [](QRB::QRBSubscription& s, Dispatcher&) { s = {}; }},
      {"assigned another",
       [this](QRB::QRBSubscription& s, Dispatcher& other) {
         s = other.subscribeScoped(makeRecorder<Record>(journal, "other"), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatcher dispatcher;
    Dispatcher other;
    Module* module = nullptr;
    {
      const boost::intrusive_ptr<Module> handle(new Module);
      module = handle.get();
      module->subscription = dispatcher.subscribeScoped(handle, 0);
    }
    ASSERT_EQ(liveReceivers().load(), 1) << "the table keeps the module";
    c.letGo(module->subscription, other);
    EXPECT_EQ(liveReceivers().load(), 0) << "the module went with its entry";
    EXPECT_TRUE(dispatcher.getSubscribers().empty());
    EXPECT_TRUE(other.getSubscribers().empty())
        << "a subscription assigned to the module went with it";
  }
}

TEST_F(OwnershipTest, AReceiverThatOwnsItsDispatcherMayBeItsLastReceiver) {
  // The receiver's callable holds the last reference to the dispatcher, so releasing the
  // receiver destroys the dispatcher inside the call that released it.
  const struct {
    const char* name;
    std::function<void(Dispatcher&, QRB::QRBSubscription&)> release;
  } cases[] = {
      {"unsubscribeAll", [](Dispatcher& d, QRB::QRBSubscription&) { d.unsubscribeAll(); }},
      {"its subscription is reset", [](Dispatcher&, QRB::QRBSubscription& s) { s.reset(); }},
      {"a delivery after it left",
       [](Dispatcher& d, QRB::QRBSubscription& s) {
         // The receiver leaves from inside the delivery, which then holds its last reference.
         d.subscribe(QRB::makeReceiver<Record>([&s](const Record&) { s.reset(); }), -1);
         d.handleEvent(Record());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_shared<Dispatcher>();
    auto destroyed = std::make_shared<bool>(false);
    struct Witness {
      std::shared_ptr<bool> destroyed;
      ~Witness() { *destroyed = true; }
    };
    auto witness = std::make_shared<Witness>(Witness{destroyed});
    Dispatcher* dispatcher = owned.get();
    QRB::QRBSubscription subscription = dispatcher->subscribeScoped(
        QRB::makeReceiver<Record>([owned, witness](const Record&) {}), 0);
    owned.reset();
    witness.reset();
    c.release(*dispatcher, subscription);
    EXPECT_TRUE(*destroyed) << "the receiver went, and the dispatcher with it";
  }
}

// Two modules, each subscribed to its own dispatcher and holding a scoped subscription to
// the other's, are emptied on two threads at once: each unsubscribeAll destroys a receiver
// whose subscription then changes the other dispatcher. Receivers destroyed under a
// dispatcher's lock made the two threads wait for each other's lock for ever.
TEST_F(OwnershipTest, TwoDispatchersEmptiedAtOnceWhoseReceiversHoldEachOthersSubscriptions) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Dispatcher first, second;
    boost::intrusive_ptr<Module> ofFirst(new Module), ofSecond(new Module);
    ASSERT_GE(first.subscribe(ofFirst, 0), 0);
    ASSERT_GE(second.subscribe(ofSecond, 0), 0);
    ofFirst->subscription = second.subscribeScoped(makeRecorder<Record>(journal, "first's"), 0);
    ofSecond->subscription = first.subscribeScoped(makeRecorder<Record>(journal, "second's"), 0);
    ofFirst.reset();
    ofSecond.reset();
    std::atomic<int> ready{0};
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
    };
    std::thread other([&] {
      together();
      second.unsubscribeAll();
    });
    together();
    first.unsubscribeAll();
    other.join();
    EXPECT_TRUE(first.getSubscribers().empty());
    EXPECT_TRUE(second.getSubscribers().empty());
  }
}

TEST_F(OwnershipTest, ALoggedDispatcherKeptOnlyByItsGenericReceiver) {
  // The generic receiver leaves its side during the delivery; the generic snapshot then holds
  // it, and it holds the dispatcher. Releasing the snapshot destroys both: the typed side must
  // not be reached afterwards.
  using Logged = QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData>;
  class Keeper : public QRB::QRBReceiver<QRB::QRBEvent> {
   public:
    explicit Keeper(std::shared_ptr<Logged> owner_) : owner(std::move(owner_)) {}
    void handleEvent(const QRB::QRBEvent&) override {
      owner->genericSide().unsubscribe(QRB::QRBDispatcher<QRB::QRBEvent>::ReceiverHandle(this));
    }

   private:
    std::shared_ptr<Logged> owner;
    QRBTest::LiveCounter counter{liveReceivers()};
  };
  auto owned = std::make_shared<Logged>();
  Logged* dispatcher = owned.get();
  dispatcher->genericSide().subscribe(
      QRB::QRBDispatcher<QRB::QRBEvent>::ReceiverHandle(new Keeper(std::move(owned))), 0);
  dispatcher->typedSide().subscribe(makeRecorder<QRB::QRBAlertData>(journal, "typed"), 0);
  dispatcher->handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBAlertData>()));
  EXPECT_EQ(liveReceivers().load(), 0) << "the keeper, the dispatcher and its typed receiver";
  EXPECT_TRUE(journal.take().empty()) << "the typed side was gone before its delivery";
}

}  // namespace
