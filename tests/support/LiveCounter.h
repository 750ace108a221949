// Counts live instances of a test class, so tests can see exactly-once
// destruction: embed a LiveCounter member initialised with a shared counter.
#pragma once

#include <atomic>

namespace QRBTest {

class LiveCounter {
 public:
  explicit LiveCounter(std::atomic<int>& counter) : live(counter) { live.fetch_add(1); }
  ~LiveCounter() { live.fetch_sub(1); }
  LiveCounter(const LiveCounter&) = delete;
  LiveCounter& operator=(const LiveCounter&) = delete;

 private:
  std::atomic<int>& live;
};

}  // namespace QRBTest
