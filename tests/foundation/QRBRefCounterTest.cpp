/*
 * Checks a reference count kept inside the object, in a virtual base class: it starts at zero,
 * each boost::intrusive_ptr adds one and later drops it, and the drop back to zero deletes the
 * object. Counted and Joined carry a LiveCounter tied to one file-wide atomic, so a test can see a
 * deletion without touching the object, and the fixture wants that atomic back at zero after each
 * test. One test races copies and drops in eight threads, and the last one checks the report made
 * when an object on the stack gets its first handle.
 */
#include "QRBCommon/QRBRefCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "LiveCounter.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"

namespace {

// Atomic because objects are also made or destroyed on other threads than the test's own.
std::atomic<int> live{0};

class Counted : public virtual QRB::QRBRefCounter {
 public:
  Counted() : counter(live) {}

  boost::intrusive_ptr<Counted> self() { return boost::intrusive_ptr<Counted>(this); }

 protected:
  // Being protected, it keeps a Counted off the stack and out of reach of a plain delete; the
  // count destroys it through the base's virtual destructor.
  ~Counted() override = default;

 private:
  QRBTest::LiveCounter counter;
};

// Two counted bases joined in one class: one count for both.
class SideA : public virtual QRB::QRBRefCounter {};
class SideB : public virtual QRB::QRBRefCounter {};
// Without virtual inheritance on both sides a Joined would hold two counts, and the handle of one
// side could delete it under the other.
class Joined : public SideA, public SideB {
 public:
  Joined() : counter(live) {}

 private:
  QRBTest::LiveCounter counter;
};

class RefCounterTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so handles still in scope at its end have already
  // let go.
  void TearDown() override { EXPECT_EQ(live.load(), 0) << "an object was leaked"; }
};

TEST_F(RefCounterTest, CountFollowsHandlesAndLastReleaseDestroys) {
  Counted* raw = new Counted;
  EXPECT_EQ(raw->useCount(), 0);
  {
    boost::intrusive_ptr<Counted> first(raw);
    EXPECT_EQ(raw->useCount(), 1);
    {
      boost::intrusive_ptr<Counted> a = first, b = first, c;
      c = b;
      // One each for first, a, b and c; c counted nothing until it was assigned.
      EXPECT_EQ(raw->useCount(), 4);
    }
    EXPECT_EQ(raw->useCount(), 1);
    EXPECT_EQ(live.load(), 1);
  }
  EXPECT_EQ(live.load(), 0);
}

TEST_F(RefCounterTest, HandleFromThisAddsItsOwnReference) {
  boost::intrusive_ptr<Counted> outside(new Counted);
  {
    boost::intrusive_ptr<Counted> inner = outside->self();
    EXPECT_EQ(inner, outside);
    EXPECT_EQ(outside->useCount(), 2);
  }
  EXPECT_EQ(outside->useCount(), 1);
  EXPECT_EQ(live.load(), 1);
}

TEST_F(RefCounterTest, SeveralCountedBasesShareOneCount) {
  Joined* raw = new Joined;
  boost::intrusive_ptr<SideA> a(raw);
  boost::intrusive_ptr<SideB> b(raw);
  EXPECT_EQ(raw->useCount(), 2);
  a.reset();
  EXPECT_EQ(live.load(), 1);
  // The object outlives the first handle given to it, and its last release comes through the other
  // base.
  EXPECT_EQ(b->useCount(), 1);
  b.reset();
  EXPECT_EQ(live.load(), 0);
}

TEST_F(RefCounterTest, EmptyHandlesTouchNoCount) {
  boost::intrusive_ptr<Counted> empty, copy(empty);
  copy = empty;
  EXPECT_FALSE(copy);
  boost::intrusive_ptr<Counted> full(new Counted);
  full = empty;  // releases the object, adds nothing
  EXPECT_EQ(live.load(), 0);
}

TEST_F(RefCounterTest, ConcurrentCopiesAndDropsDestroyExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  for (int trial = 0; trial < 5; ++trial) {
    boost::intrusive_ptr<Counted> shared(new Counted);
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&shared, &go, &ready] {
        boost::intrusive_ptr<Counted> mine = shared;
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
          boost::intrusive_ptr<Counted> copy = mine;
          boost::intrusive_ptr<Counted> again(copy);
          copy.reset();
        }
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    shared.reset();  // the threads' own handles keep it alive now
    go.store(true);
    for (auto& t : threads) t.join();
    // A lost release would leave 1 here, a second deletion would take the counter below zero.
    EXPECT_EQ(live.load(), 0);
  }
}

// An object on the stack given to a handle (the raw pointer converts without a word) is
// reported at its first adoption, before its last release would delete it; heap objects, and
// later adoptions, are not. The handles here let go with detach, so that nothing is deleted.
TEST_F(RefCounterTest, AnObjectOnTheStackGivenToAHandleIsReported) {
  struct Plain : QRB::QRBRefCounter {};
  struct Holder {
    int before = 0;
    Plain member;
  };
  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  Plain local;
  boost::intrusive_ptr<Plain> adopted(&local);
  EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
  boost::intrusive_ptr<Plain> again(&local);  // count 1 already: no second report
  again.detach();
  adopted.detach();
  Holder holder;
  // The object sits inside a larger one, behind an int, and is still recognised as being on the
  // stack.
  boost::intrusive_ptr<Plain>(&holder.member).detach();
  EXPECT_EQ(QRB::assertionFailureCount(), before + 2);
  EXPECT_EQ(log.texts(), std::vector<std::string>(
                             2, "Assertion failed: an object on the stack was given to a handle"));

  boost::intrusive_ptr<Counted> heap(new Counted);
  std::thread([] { boost::intrusive_ptr<Counted> other(new Counted); }).join();
  EXPECT_EQ(QRB::assertionFailureCount(), before + 2);
}

}  // namespace
