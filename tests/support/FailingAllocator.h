// Test-only allocation failure: a test binary that links FailingAllocator.cpp
// gets a global operator new that can be told to fail on this thread's k-th
// allocation from now (k = 0 fails the very next one) by throwing
// std::bad_alloc (the nothrow forms return null instead). Other threads are
// never affected.
//
//   QRBTest::FailingAllocator::ScopedFailure fail(k);
//   EXPECT_THROW(dispatcher.subscribe(r, 0), std::bad_alloc);
#pragma once

#include <cstddef>

namespace QRBTest {

class FailingAllocator {
 public:
  // Arms the failure of the k-th allocation on this thread; -1 disarms.
  static void failAfter(long k);
  // Whether the armed failure has happened since the last failAfter.
  static bool failed();
  // Blocks handed out by operator new and not yet deleted, over all threads;
  // compare two readings on one quiet thread to see a leak.
  static long liveAllocations();
  // Blocks operator new has handed out on this thread so far; the difference of
  // two readings is what the code between them allocated.
  static long allocations();

  class ScopedFailure {
   public:
    explicit ScopedFailure(long k) { failAfter(k); }
    ~ScopedFailure() { failAfter(-1); }
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;
  };
};

}  // namespace QRBTest
