/*
 * Checks the factory that wraps plain callables as receivers for a dispatcher. The running tests
 * subscribe such receivers and look at what the callables saw, how long their captures live and
 * whether a callable is copied or moved in. The static assertions settle at compile time which
 * callables reveal their record type and which need it named. The last test ties the two together
 * by delivering one record through a deduced and a named receiver.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBMakeReceiver.h"

namespace {

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;

// Counts the Capture objects alive at the moment, so a test can see when a receiver lets go of its
// callable.
std::atomic<int> liveCaptures{0};

TEST(MakeReceiverTest, CallablesReceiveRecordsAndLosses) {
  Dispatcher dispatcher;
  std::vector<std::string> calls;
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  // The subscriptions are declared after the dispatcher and the vector, so they end first, while
  // the table they leave and the vector their callables refer to still exist.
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
  // The receiver at 0 runs before the one at 1, giving "e7" and then "b7".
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
  // Moving the callable moves only the unique_ptr inside it, so there is still a single Capture
  // and the count stays at 1. A factory that copied its argument would not compile here.
  auto receiver =
      QRB::makeReceiver<Record>([&calls, capture = std::move(capture)](const Record&) { ++calls; });
  EXPECT_EQ(liveCaptures.load(), 1);
  {
    Dispatcher dispatcher;
    dispatcher.subscribe(receiver, 0);
    receiver.reset();  // only the table holds it now
    dispatcher.handleEvent(Record());
    EXPECT_EQ(calls, 1);
    // Delivering a record calls the stored callable without using it up.
    EXPECT_EQ(liveCaptures.load(), 1);
  }
  EXPECT_EQ(liveCaptures.load(), 0) << "gone with the receiver";
}

// The same const callable serves two receivers, so each must hold its own copy. Both copies refer
// to one counter, and one call to each brings it to 2.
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

// The record type comes from the callable's one parameter, whatever call operator carries it.
using Handle = boost::intrusive_ptr<QRB::QRBReceiver<Record>>;
void takesRecord(const Record&) {}
// Since C++17 noexcept is part of a function's type, so deduction has to recognise this form as
// well as the plain one.
void takesRecordNoexcept(Record) noexcept {}
struct Functor {
  void operator()(const Record&) const {}
};
// The & and noexcept qualifiers give this call operator another member function type than the
// const one above, so it needs to be matched separately.
struct RefQualified {
  void operator()(const Record&) & noexcept {}
};
// With two call operators there is no single parameter type to read off, even though only one of
// them takes a Record.
struct Overloaded {
  void operator()(const Record&) const {}
  void operator()(int) const {}
};
auto byConstRef = [](const Record&) {};
// A mutable lambda has a non-const call operator, unlike the other lambdas here.
auto byValueMutable = [](Record) mutable {};
auto noexceptWithResult = [](const Record&) noexcept { return 1; };
auto generic = [](const auto&) {};
auto byMutableRef = [](Record&) {};
auto byRvalueRef = [](Record&&) {};
auto twoParameters = [](const Record&, int) {};
auto noParameter = [] {};
auto onLoss = [](const QRB::QRBEID&) {};

// Only the return type is computed and nothing runs. A plain F stands for a temporary argument, F&
// for a named object.
template <class F>
using ReceiverOf = decltype(QRB::makeReceiver(std::declval<F>()));
static_assert(std::is_same_v<ReceiverOf<void (*)(const Record&)>, Handle>);
static_assert(std::is_same_v<ReceiverOf<decltype(&takesRecordNoexcept)>, Handle>);
static_assert(std::is_same_v<ReceiverOf<Functor>, Handle>);
static_assert(std::is_same_v<ReceiverOf<RefQualified&>, Handle>);
static_assert(std::is_same_v<ReceiverOf<std::function<void(const Record&)>>, Handle>);
static_assert(std::is_same_v<ReceiverOf<decltype(byConstRef)>, Handle>);
static_assert(std::is_same_v<ReceiverOf<decltype(byValueMutable)>, Handle>);
static_assert(std::is_same_v<ReceiverOf<decltype(noexceptWithResult)>, Handle>);
// The second callable takes an id, not a record, and has no influence on the type deduced from the
// first.
static_assert(std::is_same_v<decltype(QRB::makeReceiver(takesRecord, onLoss)), Handle>);

// Where the callable does not say one record type, nothing is deduced (makeReceiver then
// refuses to compile, naming the fix): the type has to be named.
template <class F>
constexpr bool deduced = !std::is_void_v<
    QRB::Details::QRBReceiverRecordT<QRB::Details::QRBDeducedRecord, std::decay_t<F>>>;
// These cases ask the trait, where void means nothing was deduced, because a makeReceiver call
// that refuses to compile would stop the whole test from building.
static_assert(!deduced<decltype(generic)>, "generic");
static_assert(!deduced<Overloaded>, "overloaded");
static_assert(!deduced<decltype(byMutableRef)>, "a non-const reference could change the record");
static_assert(!deduced<decltype(byRvalueRef)>, "cannot take a const record");
static_assert(!deduced<decltype(twoParameters)>, "two parameters");
static_assert(!deduced<decltype(noParameter)>, "no parameter");
static_assert(!deduced<int>, "not callable");
// The same generic lambda that yields nothing on its own is accepted once Record is named.
static_assert(std::is_same_v<QRB::Details::QRBReceiverRecordT<Record, decltype(generic)>, Record>,
              "a named type is taken as it is");

TEST(MakeReceiverTest, TheDeducedFormReceivesLikeTheNamedOne) {
  Dispatcher dispatcher;
  std::vector<int> seen;
  QRB::QRBSubscription byValue =
      dispatcher.subscribeScoped(QRB::makeReceiver([&](Record r) { seen.push_back(r.value); }), 0);
  QRB::QRBSubscription generic = dispatcher.subscribeScoped(
      QRB::makeReceiver<Record>([&](const auto& r) { seen.push_back(-r.value); }), 1);
  dispatcher.handleEvent(Record{4});
  // The sign tells the receivers apart: the deduced one at 0 adds 4, then the named one at 1 adds
  // -4.
  EXPECT_EQ(seen, (std::vector<int>{4, -4}));
}

}  // namespace
