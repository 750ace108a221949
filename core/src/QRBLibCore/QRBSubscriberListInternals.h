// The data structures behind QRBSubscriberList, private to the library: a table generation,
// the per-thread hazard records, and the anchor a dispatcher shares with its tables and
// scoped subscriptions. QRBSubscriberList.cpp holds the protocol that uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {
namespace Details {

// One generation of a table, in one allocation: this header, then `capacity` entries, then
// `capacity` removal stamps. Entries [0, size) are sorted by priority, equal priorities in
// subscription order, and each owns one reference to its receiver. A generation is edited in
// place only under the dispatcher's lock while nobody else holds it; deliveries read it
// through hazard slots or counted references.
//
// Removal stamps are used only when an unsubscribe met a generation that deliveries hold and
// no memory for an edited copy: the entries are then stamped with the next `version`, and
// views taken at that version or later skip them. Until then (version 0) the stamps are not
// even initialised, and deliveries do not read them.
struct QRBSubscriberTable {
  static constexpr std::uint64_t kNotRemoved = std::numeric_limits<std::uint64_t>::max();

  mutable std::atomic<std::int32_t> refs{1};  // counts the dispatcher's hold and counted ones
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;
  std::atomic<std::uint64_t> version{0};
  QRBDispatcherAnchor* anchor = nullptr;  // counted

  QRBSubscriberEntry* entries() noexcept { return reinterpret_cast<QRBSubscriberEntry*>(this + 1); }
  const QRBSubscriberEntry* entries() const noexcept {
    return reinterpret_cast<const QRBSubscriberEntry*>(this + 1);
  }
  std::atomic<std::uint64_t>* removedAt() noexcept {
    return reinterpret_cast<std::atomic<std::uint64_t>*>(entries() + capacity);
  }
  const std::atomic<std::uint64_t>* removedAt() const noexcept {
    return reinterpret_cast<const std::atomic<std::uint64_t>*>(entries() + capacity);
  }
  // Whether entry `i` is still in the table (under the lock).
  bool live(std::uint32_t i) const noexcept {
    return version.load(std::memory_order_relaxed) == 0 ||
           removedAt()[i].load(std::memory_order_relaxed) == kNotRemoved;
  }
};
static_assert(sizeof(QRBSubscriberTable) % alignof(QRBSubscriberEntry) == 0,
              "entries follow the header");
static_assert(sizeof(QRBSubscriberEntry) % alignof(std::atomic<std::uint64_t>) == 0,
              "stamps follow the entries");

// The address of the generation one delivery is reading (0 when the slot is free), written
// only by the thread that owns the slot; and a counted reference to that generation that a
// change handed over, taken by whichever of the delivery and that change gets it first.
struct QRBHazardSlot {
  std::atomic<std::uintptr_t> table{0};
  std::atomic<std::uintptr_t> handed{0};
};

// One per thread that has delivered, kept for the life of the process in one global list and
// reused by later threads. The slots serve nested deliveries; deeper nesting takes counted
// references instead. The slots fill one cache line, so deliveries on different threads
// write to different lines.
struct alignas(64) QRBHazardRecord {
  static constexpr std::size_t kSlots = 4;

  QRBHazardSlot slots[kSlots];
  std::atomic<bool> claimed{false};
  QRBHazardRecord* next = nullptr;  // set before the record is published, then never changed
};

// What a dispatcher shares with its tables and scoped subscriptions. It outlives the
// dispatcher for as long as any of them holds it, so they can ask whether the dispatcher still
// exists without touching its memory.
struct QRBDispatcherAnchor {
  explicit QRBDispatcherAnchor(QRBSubscriberList* owner_) noexcept : owner(owner_) {}

  std::atomic<std::int32_t> refs{1};
  // Set, before anything else, when the dispatcher's destruction begins.
  std::atomic<bool> gone{false};

  std::mutex mutex;
  std::condition_variable idle;
  QRBSubscriberList* owner;  // under mutex; null once the destruction has begun
  int busy = 0;              // under mutex: subscriptions working on owner's table right now

  std::uint64_t nextSerial = 1;  // under the owner's lock
};

}  // namespace Details
}  // namespace QRB
