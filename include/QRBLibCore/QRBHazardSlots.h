/// @file
/// @brief The reading side of the event bus's snapshot protocol: the hazard slots in which a
/// delivery announces the table generation it reads, and the steps by which it announces and
/// lets go, inline in every delivery.
///
/// Module code does not use this header directly; QRBSubscriberList.h runs these steps for
/// every QRBDispatcher<T>:
/// @code
///   using Reader = QRB::Details::QRBHazardReader<Sync>;
///   QRB::Details::QRBHazardSlotT<Sync>* slot = Reader::announce(published, seen, thread);
///   // ... read the generation `seen` names ...
///   if (Reader::leave(*slot, thread)) { /* a change handed this delivery a reference */ }
/// @endcode
///
/// Everything here is written against an atomics layer `Sync` (the template parameter), so
/// that the same steps compile into the library over std::atomic (QRBStdSync, in
/// QRBSubscriberList.h) and into the library's model checker over the checker's atomics. The
/// layer gives the atomic type, the calling thread's hazards, the leave mode, the few accesses
/// whose order the protocol rests on (named, so that the checker can weaken each one and see
/// it fail), the plain leave's store (which the checker and the protocol tests let a barrier
/// fall around), and the test seam. The changing side
/// of the protocol, and the argument for it, is in the library's QRBHazardProtocol.h.
///
/// Not supported: using these steps other than through QRBSubscriberList; a delivery that ends
/// on another thread than the one it began on.
///
/// Thread safety: a thread's hazards (QRBThreadHazardsT) and its record's `table` words are
/// written only by that thread; changes read them, and write only the `handed` words.
#pragma once

#include <atomic>  // IWYU pragma: keep (std::memory_order, used in the templates)
#include <cstdint>

namespace QRB {
namespace Details {

/// Named points of the protocol at which a test build of the library calls a hook (the
/// QRB_PROTOCOL_HOOKS build of the protocol tests; elsewhere they compile to nothing).
enum class QRBProtocolPoint : int {
  kEnterRead,       ///< A delivery read the published generation and will announce it.
  kEnterAnnounced,  ///< A delivery announced it and will check that it is still published.
  kLeaveCleared,    ///< A delivery cleared its slot and will read whether it was handed anything.
  kLeft,            ///< ... and has read it (its cleared slot may not be visible to others yet).
  kHandOver,        ///< A change found a delivery's announcement and will hand it a reference.
  kBarrier,         ///< A change made every thread of the process execute a full barrier.
  kLockWait,        ///< A thread found a dispatcher locked and waits for it.
  kLocked,          ///< A thread took a dispatcher's lock.
  kUnlocking,       ///< A thread will release a dispatcher's lock.
  kDestroying,      ///< A dispatcher's destruction began; it will take the lock.
};

/// In a published word: a change holds the dispatcher (it may edit the generation in place).
constexpr std::uintptr_t kLockedBit = 1;
/// Slots per thread: one per delivery in progress on that thread, nested ones included.
constexpr std::uint32_t kHazardSlots = 4;

/// How deliveries clear their slot (see QRBHazardProtocol.h): with a plain store, which a
/// change makes good with a process-wide barrier, or, where that barrier is missing or has
/// failed, with an exchange.
enum QRBLeaveMode : int { kLeaveUndecided = 0, kPlainLeave = 1, kFencedLeave = 2 };

/// The accesses the protocol rests on, as the library makes them. The atomics layer calls these
/// (QRBStdSync, around them only its test seam), and so does the model checker, which weakens
/// one at a time; what the checker passes is therefore what the library runs. Each pairing is
/// given in QRBStdSync (QRBSubscriberList.h).
struct QRBHazardAccesses {
  template <class Word>
  static void announce(Word& slot, std::uintptr_t table) noexcept {
    slot.exchange(table, std::memory_order_seq_cst);
  }
  template <class Word>
  static std::uintptr_t recheck(const Word& published) noexcept {
    return published.load(std::memory_order_seq_cst);
  }
  template <class Word>
  static std::uintptr_t readHanded(const Word& handed) noexcept {
    return handed.load(std::memory_order_seq_cst);
  }
  template <class Word>
  static bool takeLock(Word& published, std::uintptr_t& seen, std::uintptr_t locked) noexcept {
    return published.compare_exchange_weak(seen, locked, std::memory_order_seq_cst,
                                           std::memory_order_relaxed);
  }
  template <class Bits>
  static void claim(Bits& word, std::uint64_t bit) noexcept {
    word.fetch_or(bit, std::memory_order_seq_cst);
  }
  template <class Word>
  static void fencedClear(Word& slot) noexcept {
    slot.exchange(0, std::memory_order_seq_cst);
  }
  /// A release store; what keeps the processor from reading `handed` first is the changer's
  /// process-wide barrier.
  template <class Word>
  static void plainClear(Word& slot) noexcept {
    slot.store(0, std::memory_order_release);
  }
  // Written only when clear: deliveries on several threads do not write the line in turn.
  template <class Flag>
  static void noteAnnouncement(Flag& announced) noexcept {
    if (announced.load(std::memory_order_seq_cst) == 0) {
      announced.store(1, std::memory_order_seq_cst);
    }
  }
  template <class Flag>
  static bool takeAnnouncements(Flag& announced) noexcept {
    if (announced.load(std::memory_order_seq_cst) == 0) return false;
    announced.store(0, std::memory_order_seq_cst);
    return true;
  }
};

/// What a dispatcher publishes to its deliveries: the current generation's address (0 while the
/// table is empty), with kLockedBit set while a change holds the dispatcher; and whether a
/// delivery may have announced a generation of it since a change last looked for
/// announcements (a change that finds this clear need not look, however many threads there are).
template <class Sync>
struct QRBPublishedT {
  typename Sync::template Atomic<std::uintptr_t> generation{0};
  typename Sync::template Atomic<std::uint32_t> announced{0};
};

/// The generation one delivery is reading (0 when the slot is free), written only by the
/// owning thread; and a counted reference that a change handed that delivery, taken by
/// whichever of the delivery and the change gets it first.
template <class Sync>
struct QRBHazardSlotT {
  typename Sync::template Atomic<std::uintptr_t> table{0};
  typename Sync::template Atomic<std::uintptr_t> handed{0};
};

/// One thread's slots, on a cache line of their own. Slots [0, depth) of the owning thread are
/// in use and the others are free, so a change reads a record only up to its first free slot.
template <class Sync>
struct alignas(64) QRBHazardRecordT {
  QRBHazardSlotT<Sync> slots[kHazardSlots];
};

/// The calling thread's view of its record.
template <class Sync>
struct QRBThreadHazardsT {
  QRBHazardRecordT<Sync>* record;  ///< Null until the first delivery, and after the thread ends.
  std::uint32_t depth;             ///< Slots in use: deliveries in progress that hold one.
  bool ended;                      ///< The thread gave its record back; it takes no other.
};

/// The two steps of a delivery that touch a slot.
template <class Sync>
struct QRBHazardReader {
  using Slot = QRBHazardSlotT<Sync>;
  using Thread = QRBThreadHazardsT<Sync>;
  using Published = QRBPublishedT<Sync>;

  /// The slot the next delivery of `thread` would announce in; null when it has none (no record
  /// yet, or every slot in use), and the delivery takes a counted reference instead.
  static Slot* nextSlot(Thread& thread) noexcept {
    if (thread.record == nullptr || thread.depth == kHazardSlots) return nullptr;
    return &thread.record->slots[thread.depth];
  }

  /// Announces `seen`, read from `published`, in `slot` (nextSlot's), and keeps the slot if
  /// `seen` is still published afterwards. The announcement, the note of it and the re-check
  /// are sequentially consistent and pair with the change's lock and its look at the note
  /// (QRBHazardProtocol.h): either the change sees the announcement, or the re-check sees the
  /// change. Returns false if a change came in between; the slot is still announced then, and
  /// the caller leaves it.
  static bool announce(Published& published, std::uintptr_t seen, Slot& slot,
                       Thread& thread) noexcept {
    Sync::point(QRBProtocolPoint::kEnterRead);
    Sync::announce(slot.table, seen);
    Sync::point(QRBProtocolPoint::kEnterAnnounced);
    Sync::noteAnnouncement(published.announced);
    if (Sync::recheck(published.generation) != seen) return false;
    ++thread.depth;
    return true;
  }

  /// Clears `slot`, the thread's last one in use. Returns whether a change handed the delivery
  /// a reference meanwhile; the caller then takes it (QRBHazardProtocol.h, dropHanded).
  static bool leave(Slot& slot, Thread& thread) noexcept {
    thread.depth = static_cast<std::uint32_t>(&slot - thread.record->slots);
    return clear(slot);
  }

  /// Clears a slot that a failed announcement left behind; the same as leave, except that the
  /// slot was never counted as in use.
  static bool abandon(Slot& slot) noexcept { return clear(slot); }

 private:
  static bool clear(Slot& slot) noexcept {
    if (Sync::leaveMode() == kPlainLeave) {
      // A release store, and the compiler kept from reading `handed` first; the processor may
      // still do so, which the process-wide barrier of a change that handed something over
      // makes good.
      Sync::plainClear(slot.table);
    } else {
      Sync::fencedClear(slot.table);
    }
    Sync::point(QRBProtocolPoint::kLeaveCleared);
    const bool handed = Sync::readHanded(slot.handed) != 0;
    Sync::point(QRBProtocolPoint::kLeft);
    return handed;
  }
};

}  // namespace Details
}  // namespace QRB
