// Helpers for fault-injection tests: run an operation once for every
// allocation it makes, failing exactly that one, and see that a lock is free.
//
//   const long positions = QRBTest::forEachAllocationFailure(
//       [&] { dispatcher.subscribe(r, 0); },            // the operation
//       [&](long k) { EXPECT_EQ(tableOf(dispatcher), before) << k; });  // after each failure
//   EXPECT_TRUE(QRBTest::completesOnAnotherThread([&] { dispatcher.getSubscribers(); }));
//
// Needs FailingAllocator.cpp linked into the test binary. The failure is armed
// on the calling thread only.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "FailingAllocator.h"

namespace QRBTest {

// Runs `operation` with its k-th allocation failing, for k = 0, 1, ... until a
// run makes no allocation fail; `afterFailure(k)` runs (unarmed) after each run
// that threw std::bad_alloc. A run that fails its allocation but swallows the
// exception is reported through `swallowed(k)` when given. Returns the number
// of allocation positions that failed, that is the k of the first clean run.
template <class Operation, class AfterFailure>
long forEachAllocationFailure(Operation operation, AfterFailure afterFailure,
                              std::function<void(long)> swallowed = {}) {
  for (long k = 0;; ++k) {
    bool threw = false;
    bool failed = false;
    {
      FailingAllocator::ScopedFailure fail(k);
      try {
        operation();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failed = FailingAllocator::failed();
    }
    if (!failed) return k;
    if (threw) {
      afterFailure(k);
    } else if (swallowed) {
      swallowed(k);
    }
  }
}

// True when `call` returns on another thread within a generous time: a lock
// left held by this thread would block it (a re-entrant lock would not block
// this thread itself). A call that does not come back is left on its detached
// thread, so a deadlock fails the test instead of hanging it.
inline bool completesOnAnotherThread(std::function<void()> call) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread other([done, call = std::move(call)] {
    call();
    done->set_value();
  });
  if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    other.join();
    return true;
  }
  other.detach();
  return false;
}

}  // namespace QRBTest
