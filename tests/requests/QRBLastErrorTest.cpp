#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocator.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "QRBLibCore/QRBTLS.h"
#include "StressMode.h"

namespace {

using QRB::getLastErrorData;
using QRB::QRBRequestErrorData;
using QRB::setLastErrorData;

// Starts `total` threads, at most `width` at a time, each running `body`.
template <class Body>
void churnThreads(int total, int width, Body body) {
  for (int started = 0; started < total; started += width) {
    std::vector<std::thread> batch;
    for (int i = started; i < total && i < started + width; ++i) batch.emplace_back(body, i);
    for (auto& t : batch) t.join();
  }
}

TEST(LastErrorTest, AThreadThatStoredNothingSeesSuccess) {
  QRBRequestErrorData seen(-1, "unset");
  std::thread([&] { seen = getLastErrorData(); }).join();
  EXPECT_EQ(seen.code, 0);
  EXPECT_EQ(seen.message, "");
}

TEST(LastErrorTest, StoresACopyForTheCallingThread) {
  QRBRequestErrorData error(-6, "Invalid parameters was specified");
  setLastErrorData(error);
  error.message = "changed afterwards";
  EXPECT_EQ(getLastErrorData().code, -6);
  EXPECT_EQ(getLastErrorData().message, "Invalid parameters was specified");

  // The reference stays valid and follows later stores on the same thread.
  const QRBRequestErrorData& last = getLastErrorData();
  setLastErrorData(QRBRequestErrorData(-3, "again"));
  EXPECT_EQ(&last, &getLastErrorData());
  EXPECT_EQ(last.code, -3);
  EXPECT_EQ(last.message, "again");
}

TEST(LastErrorTest, OneThreadsRecordNeverShowsInAnother) {
  setLastErrorData(QRBRequestErrorData(-2, "main thread"));
  constexpr int kThreads = 8;
  std::vector<QRBRequestErrorData> seen(kThreads);
  std::vector<QRBRequestErrorData> initial(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      initial[i] = getLastErrorData();
      setLastErrorData(QRBRequestErrorData(-100 - i, "thread " + std::to_string(i)));
      // Every thread has stored its own before any reads back.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[i] = getLastErrorData();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(initial[i].code, 0);
    EXPECT_EQ(initial[i].message, "");
    EXPECT_EQ(seen[i].code, -100 - i);
    EXPECT_EQ(seen[i].message, "thread " + std::to_string(i));
  }
  EXPECT_EQ(getLastErrorData().code, -2);
  EXPECT_EQ(getLastErrorData().message, "main thread");
}

// Resident memory of the process, in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Thousands of threads store a last error, directly and through a request
// context (which also sets the runtime's per-thread error message), and end;
// their records must go with them. In-use heap bytes and resident memory must
// not grow by anything near one record per thread. This also runs clean under
// LeakSanitizer, which reports a lost record; the sanitizers' own allocators
// keep freed memory for a while, so the resident comparison is left to the
// plain build. QRB_STRESS=1 churns ten times as many threads.
TEST(LastErrorTest, EndedThreadsLeaveNoRecordBehind) {
  const std::string message(1000, 'm');
  boost::intrusive_ptr<QRB::QRBRequestContextPrototype> context(
      new QRB::QRBRequestContextPrototype);
  auto store = [&](int i) {
    setLastErrorData(QRBRequestErrorData(-i, message));
    context->setLastError(QRBRequestErrorData(-i, message));
  };
  churnThreads(256, 8, store);  // settles the allocator's per-thread arenas and stacks

  const std::size_t heapBefore = mallinfo2().uordblks;
  const std::size_t residentBefore = residentBytes();
  const int threads = QRBTest::stressScale(4000, 40000);
  churnThreads(threads, 8, store);
  const std::size_t heapAfter = mallinfo2().uordblks;
  const std::size_t residentAfter = residentBytes();

  // A leaked record (or error message) with this text costs over 1000 bytes.
  const std::size_t perThread = 1000;
  const std::size_t heapGrowth = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
  EXPECT_LT(heapGrowth, threads * perThread / 16)
      << "heap before " << heapBefore << " after " << heapAfter;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::size_t residentGrowth =
      residentAfter > residentBefore ? residentAfter - residentBefore : 0;
  EXPECT_LT(residentGrowth, threads * perThread / 4)
      << "resident before " << residentBefore << " after " << residentAfter;
  RecordProperty("residentGrowth", static_cast<int>(residentGrowth));
#else
  (void)residentBefore;
  (void)residentAfter;
#endif
  RecordProperty("threads", threads);
  RecordProperty("heapGrowth", static_cast<int>(heapGrowth));
}

TEST(LastErrorTest, AFailedAllocationPropagatesAndLeavesTheSlotEmpty) {
  std::thread([] {
    {
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      EXPECT_THROW(setLastErrorData(QRBRequestErrorData(-6, "lost")), std::bad_alloc);
    }
    {
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      EXPECT_THROW(getLastErrorData(), std::bad_alloc);
    }
    EXPECT_EQ(getLastErrorData().code, 0);
    EXPECT_EQ(getLastErrorData().message, "");
  }).join();
}

struct Counted {
  Counted() { live.fetch_add(1); }
  ~Counted() { live.fetch_sub(1); }
  static std::atomic<int> live;
  int value = 0;
};
std::atomic<int> Counted::live{0};

TEST(PerThreadHolderTest, RecordsAreMadeOnDemandAndDestroyedWhenTheirThreadEnds) {
  QRB::QRBTLS<Counted> holder;
  ASSERT_EQ(Counted::live.load(), 0);

  churnThreads(2000, 16, [&](int i) {
    Counted& mine = holder.get();
    EXPECT_EQ(mine.value, 0) << "a new thread starts with a fresh record";
    mine.value = i;
    EXPECT_EQ(&holder.get(), &mine);
    EXPECT_EQ(holder.get().value, i);
  });
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(PerThreadHolderTest, DiscardDestroysOnlyTheCallersRecord) {
  QRB::QRBTLS<Counted> holder;
  holder.discard();  // nothing to discard yet
  EXPECT_EQ(Counted::live.load(), 0);

  holder.get().value = 5;
  EXPECT_EQ(Counted::live.load(), 1);
  std::thread([&] {
    holder.get().value = 6;
    EXPECT_EQ(Counted::live.load(), 2);
    holder.discard();
    EXPECT_EQ(Counted::live.load(), 1);
    EXPECT_EQ(holder.get().value, 0) << "a later get makes a fresh record";
  }).join();
  EXPECT_EQ(Counted::live.load(), 1);
  EXPECT_EQ(holder.get().value, 5);

  holder.discard();
  EXPECT_EQ(Counted::live.load(), 0);
  EXPECT_EQ(holder.get().value, 0);
  EXPECT_EQ(Counted::live.load(), 1);
}

TEST(PerThreadHolderTest, DestroyingTheHolderDiscardsTheDestroyingThreadsRecord) {
  {
    QRB::QRBTLS<Counted> holder;
    holder.get().value = 1;
    EXPECT_EQ(Counted::live.load(), 1);
  }
  EXPECT_EQ(Counted::live.load(), 0);

  // Holders have keys of their own.
  QRB::QRBTLS<Counted> first;
  QRB::QRBTLS<Counted> second;
  first.get().value = 1;
  second.get().value = 2;
  EXPECT_EQ(first.get().value, 1);
  EXPECT_EQ(second.get().value, 2);
}

}  // namespace
