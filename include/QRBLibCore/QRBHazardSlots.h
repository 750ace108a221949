/// @file
/// @brief The reading side of the event bus's snapshot protocol: the per-thread records in whose
/// hazard slots a delivery announces the table generation it reads, and the steps by which it
/// announces and lets go, inline in every delivery.
///
/// Module code does not use this header directly; QRBSubscriberList.h runs these steps for
/// every QRBDispatcher<T>:
/// @code
///   using Reader = QRB::Details::QRBHazardReader<Sync>;
///   const int slot = Reader::freeSlot(record);               // -1: every slot is in use
///   if (slot >= 0 && Reader::announce(published, seen, record, slot)) {
///     // ... read the generation `seen` names ...
///     if (Reader::leave(record, slot)) { /* a change handed this delivery a reference */ }
///     Reader::left(record, slot);
///   }
/// @endcode
///
/// Everything here is written against an atomics layer `Sync` (the template parameter), so
/// that the same steps compile into the library over std::atomic (QRBStdSync, in
/// QRBSubscriberList.h) and into the library's model checker over the checker's atomics. The
/// layer gives the atomic type, the calling thread's hazards, the leave mode, the few accesses
/// whose order the protocol rests on (named, so that the checker can weaken each one and see
/// it fail), the plain leave's store (which the checker and the protocol tests let a barrier
/// fall around), and the test seam. The changing side of the protocol, and the argument for
/// it, is in the library's QRBHazardProtocol.h.
///
/// A thread's slots do not depend on the order its deliveries end in: a delivery takes any free
/// slot and frees that one, so deliveries of stackful coroutines or fibers that share a thread
/// may end in any order.
///
/// Not supported: using these steps other than through QRBSubscriberList; a delivery that ends
/// on another thread than the one it began on.
///
/// Thread safety: a record's owner line (`tables`, `lanes`, `holds`, `countedHolds`) and its
/// `forkGuard` are written only by the thread that owns the record (and by a forked child, for
/// the records of threads that did not survive); changes read them, and write only the `handed`
/// words.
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
  kWaiting,         ///< waitForDeliveries found a delivery still in progress and waits.
};

/// In a published word: a change holds the dispatcher (it may edit the generation in place).
constexpr std::uintptr_t kLockedBit = 1;
/// In a dispatcher's note of announcements: deliveries of several threads (or of one without a
/// record) announced since a change last looked. Otherwise the note is 0 (none) or the one
/// announcing record's number plus one.
constexpr std::uint32_t kNoteMany = ~std::uint32_t{0};
/// Slots per thread: one per delivery in progress on that thread, nested ones included.
constexpr std::uint32_t kHazardSlots = 4;
/// The slot after them, which a delivery without a free slot uses only while it takes a
/// counted reference (QRBHazardProtocol.h).
constexpr std::uint32_t kStepSlot = kHazardSlots;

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
  template <class Count>
  static void publishBlock(Count& blocks, std::uint32_t count) noexcept {
    blocks.store(count, std::memory_order_seq_cst);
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
  // Written only when it does not say this record already (or many): deliveries of one
  // thread, or of several once the note says many, do not write the line again.
  template <class Note>
  static void noteAnnouncement(Note& announced, std::uint32_t mine) noexcept {
    std::uint32_t seen = announced.load(std::memory_order_seq_cst);
    if (seen == mine || seen == kNoteMany) return;
    if (seen == 0 && announced.compare_exchange_strong(seen, mine, std::memory_order_seq_cst,
                                                       std::memory_order_seq_cst)) {
      return;
    }
    if (seen != mine) announced.store(kNoteMany, std::memory_order_seq_cst);
  }
  // One exchange, so that nothing a delivery notes between a look and a clear is lost.
  template <class Note>
  static std::uint32_t takeAnnouncements(Note& announced) noexcept {
    if (announced.load(std::memory_order_seq_cst) == 0) return 0;
    return announced.exchange(0, std::memory_order_seq_cst);
  }
};

/// What a dispatcher publishes to its deliveries: the current generation's address (0 while the
/// table is empty), with kLockedBit set while a change holds the dispatcher; and which records
/// may have announced a generation of it since a change last looked for announcements (none:
/// a change need not look, however many threads there are; one: it looks at that record only;
/// or kNoteMany).
template <class Sync>
struct QRBPublishedT {
  typename Sync::template Atomic<std::uintptr_t> generation{0};
  typename Sync::template Atomic<std::uint32_t> announced{0};
};

/// A counted reference that a delivery holds, linked into its record's list (or, for a thread
/// without a record, into the shared list), so that a forked child can release what the
/// threads that did not survive held; and, in the shared list, a change under way of such a
/// thread. Lives in the delivery's snapshot (or the change's frame), left uninitialised until
/// the protocol fills it in, so that a delivery with a slot pays nothing for it.
struct QRBCountedHold {
  std::uintptr_t table;                ///< The generation held; 0 for none (yet), or a change.
  const void* owner;                   ///< The thread, in the shared list.
  std::uint32_t parity;                ///< Which of its owner's two counts it is in.
  std::atomic<QRBCountedHold*> next;   ///< A forked child reads the list from its head.
  QRBCountedHold* previous;
};

/// One thread's slots and what it holds, on two cache lines: the first written by the thread
/// alone, the second by the changes that hand its deliveries references.
///
/// `lanes` has 16 bits per slot: bit 15 while the slot is in use, and in bits 0 to 14 how many
/// times it was left (modulo 2^15), so that waitForDeliveries can tell the delivery it saw in a
/// slot from a later one. `holds` counts the counted references the thread holds and its changes
/// under way, in two counts (the low and the high 32 bits) that waitForDeliveries switches
/// between, so that it waits only for those that began before it.
template <class Sync>
struct alignas(128) QRBHazardRecordT {
  using Word = typename Sync::template Atomic<std::uintptr_t>;
  using Bits = typename Sync::template Atomic<std::uint64_t>;

  Word tables[kHazardSlots + 1] = {};  ///< The generation each slot announces; 0 for none.
  Bits lanes{0};
  Bits holds{0};
  typename Sync::template Atomic<QRBCountedHold*> countedHolds{nullptr};
  alignas(64) Word handed[kHazardSlots + 1] = {};  ///< A counted reference a change handed it.
  /// Set by the owner while a reference it holds is in none of the words above (it is taking or
  /// dropping one); fork() waits until it is clear (QRBHazardProtocol.h).
  typename Sync::template Atomic<std::uint32_t> forkGuard{0};
};

/// The calling thread's view of its record.
template <class Sync>
struct QRBThreadHazardsT {
  QRBHazardRecordT<Sync>* record;  ///< Null until the first delivery or change, and after the end.
  std::uint32_t note;              ///< What its deliveries note (the record's number plus one).
  bool ended;                      ///< The thread gave its record back; it takes no other.
};

/// The steps of a delivery that touch a slot.
template <class Sync>
struct QRBHazardReader {
  using Record = QRBHazardRecordT<Sync>;
  using Published = QRBPublishedT<Sync>;

  static constexpr std::uint64_t kInUse = 0x8000800080008000ULL;  // bit 15 of every lane
  static_assert(kHazardSlots * 16 == 64, "one 16-bit lane per slot");

  /// A free slot of `record`, or -1 when every slot is in use (the delivery then takes a counted
  /// reference instead).
  static int freeSlot(const Record& record) noexcept {
    const std::uint64_t free = ~record.lanes.load(std::memory_order_relaxed) & kInUse;
    if (free == 0) return -1;
    return static_cast<int>(__builtin_ctzll(free) / 16);
  }

  /// Announces `seen`, read from `published`, in `slot` (a free slot, or kStepSlot) and notes it
  /// as `note` (the thread's), and keeps it if `seen` is still published afterwards. The slot's
  /// lane says it is in use before the announcement, so that whoever sees the announcement sees
  /// the lane. The announcement, the
  /// note of it and the re-check are sequentially consistent and pair with the change's lock and
  /// its look at the note (QRBHazardProtocol.h): either the change sees the announcement, or the
  /// re-check sees the change. Returns false if a change came in between; the slot is still
  /// announced and in use then, and the caller leaves it.
  static bool announce(Published& published, std::uintptr_t seen, Record& record, unsigned slot,
                       std::uint32_t note) noexcept {
    if (slot < kHazardSlots) {
      const std::uint64_t lanes = record.lanes.load(std::memory_order_relaxed);
      record.lanes.store(lanes | inUse(slot), std::memory_order_relaxed);
    }
    Sync::point(QRBProtocolPoint::kEnterRead);
    Sync::announce(record.tables[slot], seen);
    Sync::point(QRBProtocolPoint::kEnterAnnounced);
    Sync::noteAnnouncement(published.announced, note);
    return Sync::recheck(published.generation) == seen;
  }

  /// Clears `slot`. Returns whether a change handed the delivery a reference meanwhile; the
  /// caller then takes it (QRBHazardProtocol.h, dropHanded), and only then calls left().
  static bool leave(Record& record, unsigned slot) noexcept {
    if (Sync::leaveMode() == kPlainLeave) {
      // A release store, and the compiler kept from reading `handed` first; the processor may
      // still do so, which the process-wide barrier of a change that handed something over
      // makes good.
      Sync::plainClear(record.tables[slot]);
    } else {
      Sync::fencedClear(record.tables[slot]);
    }
    Sync::point(QRBProtocolPoint::kLeaveCleared);
    const bool handed = Sync::readHanded(record.handed[slot]) != 0;
    Sync::point(QRBProtocolPoint::kLeft);
    return handed;
  }

  /// The slot is free again: its lane counts one more leave. A release store, so that a
  /// waitForDeliveries that sees it sees whatever the leave released.
  static void left(Record& record, unsigned slot) noexcept {
    const std::uint64_t one = std::uint64_t{1} << (16 * slot);
    const std::uint64_t used = one << 15;
    const std::uint64_t lanes = record.lanes.load(std::memory_order_relaxed);
    // In use no more, and left once more: the count's carry, at 2^15 leaves, goes into the bit
    // just cleared, which is cleared again.
    record.lanes.store(((lanes & ~used) + one) & ~used, std::memory_order_release);
  }

  static constexpr std::uint64_t inUse(unsigned slot) noexcept {
    return std::uint64_t{0x8000} << (16 * slot);
  }
};

}  // namespace Details
}  // namespace QRB
