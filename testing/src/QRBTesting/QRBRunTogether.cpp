#include "QRBTesting/QRBRunTogether.h"

#include <atomic>
#include <exception>
#include <thread>

namespace QRB {

void runTogether(const std::function<void()>& first, const std::function<void()>& second) {
  // A spinning start line rather than a condition variable: a thread woken
  // by a notification starts a scheduler slice later than the one that
  // notified, and the bodies would rarely overlap.
  std::atomic<int> arrived{0};
  std::atomic<bool> abandoned{false};
  std::exception_ptr failures[2];
  const auto run = [&](int index, const std::function<void()>& body) {
    arrived.fetch_add(1, std::memory_order_acq_rel);
    while (arrived.load(std::memory_order_acquire) < 2) {
      if (abandoned.load(std::memory_order_acquire)) return;
      std::this_thread::yield();
    }
    try {
      body();
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  std::thread one(run, 0, std::cref(first));
  // If the second thread cannot be started, the first leaves the start line
  // without running its body, and the failure goes to the caller.
  try {
    std::thread two(run, 1, std::cref(second));
    two.join();
  } catch (...) {
    abandoned.store(true, std::memory_order_release);
    one.join();
    throw;
  }
  one.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace QRB
