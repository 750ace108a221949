/// @file
/// QRBRecordingReceiver<T>: a receiver that keeps a copy of every record it
/// is given, in order, for a test to look at, or to wait for.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBRecordingReceiver<QRB::QRBEnvStatusEvent>> seen(
///       new QRB::QRBRecordingReceiver<QRB::QRBEnvStatusEvent>);
///   dispatcher.typedSide().subscribe(seen, 0);
///   ... the code under test publishes ...
///   ASSERT_TRUE(seen->waitFor(2, std::chrono::seconds(5)));   // at least 2 by then
///   std::vector<QRB::QRBEnvStatusEvent> records = seen->records();
/// @endcode
///
/// Every handleEvent appends a copy of the record, every handleEventLoss the
/// identifier, each in the order the calls took the receiver's lock; a record
/// delivered through two table entries is there twice. records() and losses()
/// return copies, so a test may keep them while deliveries go on. waitFor
/// blocks until the receiver holds at least the number of records asked for,
/// or until the bound has passed, and tells which (a bound too far for the
/// clock, such as std::chrono::seconds::max(), waits for ever); it is the one call that
/// waits, and it waits for deliveries on other threads (a delivery on the
/// waiting thread cannot happen while it waits).
///
/// Not supported: record types that cannot be copied; a bound on memory (the
/// receiver keeps everything until clear()).
///
/// Thread safety: every operation may be called from any thread; deliveries
/// on several threads are recorded one at a time under the receiver's lock,
/// which is held only to copy the record in or the records out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ratio>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

/// A receiver that keeps a copy of every record it is given, in order.
/// @see QRBRecordingReceiver.h
template <class T>
class QRBRecordingReceiver : public QRBReceiver<T> {
 public:
  /// Appends a copy of `record` and wakes every waitFor.
  void handleEvent(const T& record) override {
    {
      std::lock_guard<std::mutex> guard(mutex);
      received.push_back(record);
    }
    arrivals.notify_all();
  }
  /// Appends `eid` to the losses.
  void handleEventLoss(const QRBEID& eid) override {
    std::lock_guard<std::mutex> guard(mutex);
    lost.push_back(eid);
  }

  /// The records received so far, in order.
  std::vector<T> records() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
  }
  /// The identifiers of the losses received so far, in order.
  std::vector<QRBEID> losses() const {
    std::lock_guard<std::mutex> guard(mutex);
    return lost;
  }
  /// How many records have been received.
  std::size_t count() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received.size();
  }
  /// Waits until at least `n` records have been received or `bound` has
  /// passed; true when they have. A bound of 0 or less only looks; one the
  /// steady clock cannot reach from now (duration::max(), centuries) waits
  /// without a bound.
  template <class Rep, class Period>
  bool waitFor(std::size_t n, std::chrono::duration<Rep, Period> bound) const {
    using Clock = std::chrono::steady_clock;
    const auto enough = [&] { return received.size() >= n; };
    std::unique_lock<std::mutex> lock(mutex);
    if (!(bound > bound.zero())) return enough();
    // Compared in floating point, which holds every bound without overflow;
    // the margin keeps the deadline below the clock's end after rounding.
    const Clock::time_point now = Clock::now();
    const std::chrono::duration<long double> room = Clock::time_point::max() - now;
    if (std::chrono::duration<long double>(bound) >= room - std::chrono::hours(24)) {
      arrivals.wait(lock, enough);
      return true;
    }
    return arrivals.wait_until(lock, now + std::chrono::ceil<Clock::duration>(bound), enough);
  }
  /// Forgets every record and loss received so far.
  void clear() {
    std::lock_guard<std::mutex> guard(mutex);
    received.clear();
    lost.clear();
  }

 protected:
  /// Reached only through the last release.
  ~QRBRecordingReceiver() override = default;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable arrivals;
  std::vector<T> received;
  std::vector<QRBEID> lost;
};

}  // namespace QRB
