/*
 * Checks the shared foundation pieces: the re-entrant lock, text formatting, the assertion macro,
 * per-thread error text and slots, IPv6 parsing, and reference-counted connection prototypes.
 * Per-thread behaviour is tested by writing on one thread and looking from another, and each plain
 * thread is joined before its results are read. Two file-wide atomics carry state out of
 * destructors: one counts slot clean-ups, the other the live test objects. Expected counts
 * therefore depend on the atomic being at zero, or reset, when its test begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "LiveCounter.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBErrorMessage.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBCommon/QRBIPv6.h"
#include "QRBCommon/QRBLock.h"
#include "QRBCommon/QRBLog.h"
#include "QRBCommon/QRBTSS.h"
#include "QRBCommon/QRBText.h"
#include "QRBConnection/QRBConnectionPrototype.h"
#include "QRBConnection/QRBTimeoutHandlerPrototype.h"

namespace {

// A broken lock deadlocks rather than fails, so each lock test runs its body
// through completesOnAnotherThread: a bounded wait that fails the test, with
// the state the blocked threads use kept alive by shared handles.
TEST(QRBLockTest, ReentrantOnOneThreadExclusiveAcrossThreads) {
  auto lock = std::make_shared<QRB::QRBLock>();
  auto counter = std::make_shared<long>(0);
  auto work = [lock, counter] {
    // The counter is a plain long, so only the lock protects it. If both threads could be inside
    // at once, increments could be lost and the sum would fall short of 2 * 10000 = 20000.
    for (int i = 0; i < 10000; ++i) {
      QRB::QRBLockGuard outer(*lock);
      QRB::QRBLockGuard inner(*lock);  // a holder may take it again
      ++*counter;
    }
  };
  ASSERT_TRUE(QRBTest::completesOnAnotherThread([work] {
    std::thread a(work), b(work);
    a.join();
    b.join();
  })) << "deadlock: the lock is not re-entrant, or a guard kept it";
  EXPECT_EQ(*counter, 20000);
}

TEST(QRBLockTest, GuardReleasesWhenAnExceptionLeaves) {
  auto lock = std::make_shared<QRB::QRBLock>();
  try {
    QRB::QRBLockGuard guard(*lock);
    throw 1;
  } catch (int) {
  }
  // The retry has to come from another thread: the lock is re-entrant, so this thread could take
  // it again even if the guard had kept it.
  EXPECT_TRUE(QRBTest::completesOnAnotherThread([lock] { QRB::QRBLockGuard guard(*lock); }))
      << "the lock was still held after the exception left its guard";
}

TEST(QRBFormatTest, CutsAt4095Characters) {
  std::string big(5000, 'x');
  std::string text = QRB::formatText("%s", big.c_str());
  EXPECT_EQ(text.size(), 4095u);
  EXPECT_EQ(text, big.substr(0, 4095));
}

TEST(QRBAssertTest, ReportsAndReturns) {
  QRB::LogCapture capture;
  // Only the difference is compared, so failures counted earlier in the process do not matter. Of
  // the two assertions below, just the false one adds to it.
  auto before = QRB::assertionFailureCount();
  bool wentOn = false;
  QRB_ASSERT(1 + 1 == 2);
  QRB_ASSERT(1 + 1 == 3);
  wentOn = true;
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
  auto entries = capture.entries();
  // Fatal on purpose: entries[0] must not be read when nothing was captured.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Assertion failed: 1 + 1 == 3");
  EXPECT_EQ(entries[0].module, "QRBCommon");
}

TEST(QRBTextTest, IntToStrGivesPlainDecimal) {
  // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in 32 signed bits, so
  // negating first and then printing digits would overflow.
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-3, "-3"},
               {1000, "1000"},
               {INT32_MAX, "2147483647"},
               {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QRB::intToStr(c.value), c.text);
  }
}

TEST(QRBErrorMessageTest, KeepsTheFormattedTextPerThread) {
  QRB::setErrorMessage("100%% sure: %d", 5);
  EXPECT_EQ(QRB::getErrorMessage(), "100% sure: 5");
  // Starts as a non-empty marker, so the final "" can only come from the other thread's own read.
  std::string seenElsewhere = "unset";
  std::thread other([&] { seenElsewhere = QRB::getErrorMessage(); });
  other.join();
  EXPECT_EQ(seenElsewhere, "");
}

std::atomic<int> tssDestroyed{0};
// Takes ownership of the slot's value, which must therefore come from new int.
void destroyInt(void* p) {
  delete static_cast<int*>(p);
  tssDestroyed.fetch_add(1);
}

TEST(QRBTSSTest, SlotsArePerThreadAndCleanedAtThreadExit) {
  std::uint32_t key = 0;
  ASSERT_EQ(QRB::TSS_key_create(&key, destroyInt), 0);
  EXPECT_EQ(QRB::TSS_get(key), nullptr);
  int mine = 1;
  ASSERT_EQ(QRB::TSS_set(key, &mine), 0);

  tssDestroyed = 0;
  // Preset to a non-null pointer, so the nullptr expected later proves that the new thread really
  // read an empty slot of its own.
  void* seen = &mine;
  std::thread withValue([&] {
    seen = QRB::TSS_get(key);
    QRB::TSS_set(key, new int(2));
  });
  withValue.join();
  std::thread cleared([&] {
    QRB::TSS_set(key, new int(3));
    // The destructor will not see this value, so the thread frees it itself and then empties the
    // slot; leaving the pointer there would free it twice. Only the 2 left by the first thread is
    // counted, giving 1.
    delete static_cast<int*>(QRB::TSS_get(key));
    QRB::TSS_set(key, nullptr);  // nothing left for the destructor
  });
  cleared.join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(tssDestroyed.load(), 1);
  EXPECT_EQ(QRB::TSS_get(key), &mine);
  // The slot holds the address of a local, which destroyInt must never delete, so it is emptied
  // before the key goes.
  QRB::TSS_set(key, nullptr);
  EXPECT_EQ(QRB::TSS_key_delete(key), 0);
  EXPECT_NE(QRB::TSS_key_create(nullptr, nullptr), 0);
}

TEST(QRBIPv6Test, DefaultIsTheAnyAddress) {
  QRB::QRBIPv6 any;
  EXPECT_TRUE(any.isAny());
  EXPECT_EQ(any.toString(), "::");
}

TEST(QRBIPv6Test, ParsesAndPrintsCanonically) {
  const struct {
    const char* input;
    const char* printed;
  } cases[] = {
      {"::1", "::1"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:db8::8:800:200c:417a", "2001:db8::8:800:200c:417a"},
      {"192.0.2.1", "::ffff:192.0.2.1"},
      {"::", "::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    QRB::QRBIPv6 address;
    ASSERT_TRUE(QRB::QRBIPv6::fromString(c.input, address));
    EXPECT_EQ(address.toString(), c.printed);
    // Parsing the printed form must give an equal address, so shortening zeros or printing the
    // mapped IPv4 form loses nothing.
    QRB::QRBIPv6 again;
    ASSERT_TRUE(QRB::QRBIPv6::fromString(address.toString(), again));
    EXPECT_EQ(again, address);
  }
}

TEST(QRBIPv6Test, RefusesMalformedTextAndKeepsTheValue) {
  // The explicit length 4 keeps the NUL inside the string. A parser that stopped at the NUL would
  // see a valid "::1" and accept it.
  const std::string bad[] = {"",      "1:2:3",     "::g",
                             "1.2.3", "256.0.0.1", " ::1",
                             "::1 ",  "1::2::3",   std::string("::1\0", 4),
                             "[::1]"};
  QRB::QRBIPv6 kept;
  ASSERT_TRUE(QRB::QRBIPv6::fromString("::1", kept));
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(QRB::QRBIPv6::fromString(text, kept));
    EXPECT_EQ(kept.toString(), "::1");
  }
}

// Shared by both test classes below through their LiveCounter members.
std::atomic<int> liveConnections{0};

class Connection : public QRB::QRBConnectionPrototype {
  QRBTest::LiveCounter counter{liveConnections};
};

// A time-out handler that is also counted directly keeps one count.
class TimedObject : public QRB::QRBTimeoutHandlerPrototype, public virtual QRB::QRBRefCounter {
 public:
  void timeoutEvent(std::int64_t id, std::uint32_t count) override {
    lastId = id;
    lastCount = count;
  }
  std::int64_t lastId = 0;
  std::uint32_t lastCount = 0;
  QRBTest::LiveCounter counter{liveConnections};
};

TEST(QRBConnectionTest, PrototypesAreCountedWithOneCount) {
  {
    boost::intrusive_ptr<QRB::QRBConnectionPrototype> connection(new Connection);
    auto* timed = new TimedObject;
    boost::intrusive_ptr<QRB::QRBTimeoutHandlerPrototype> asHandler(timed);
    // Both handles point at the same object through different bases. The count of 2 shows they
    // share one counter; with separate counters, one handle could delete the object while the
    // other still used it.
    boost::intrusive_ptr<QRB::QRBRefCounter> asCounter(timed);
    EXPECT_EQ(timed->useCount(), 2);
    asHandler->timeoutEvent(-5, 3);
    EXPECT_EQ(timed->lastId, -5);
    EXPECT_EQ(timed->lastCount, 3u);
    EXPECT_EQ(liveConnections.load(), 2);
  }
  // The inner scope has dropped the handles, so 0 here means that both objects were destroyed
  // through their base-class pointers.
  EXPECT_EQ(liveConnections.load(), 0);
}

}  // namespace
