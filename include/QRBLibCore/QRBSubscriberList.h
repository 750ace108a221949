/// @file
/// @brief The type-independent part of every QRBDispatcher: the subscriber table, the
/// snapshots that deliveries read without a lock, and the hand-over that lets the table
/// change, or the dispatcher go, while deliveries still read it.
///
/// Module code does not use this header directly. QRBDispatcher<T> holds one
/// Details::QRBSubscriberList and adds only the typed loop over the receivers:
/// @code
///   const QRB::Details::QRBSubscriberList::Snapshot snapshot(list);
///   const auto view = snapshot.view();
///   for (std::uint32_t i = 0; i < view.count; ++i) {
///     if (!view.removed(i)) static_cast<QRB::QRBReceiver<T>*>(view.receiver(i))->...;
///   }
/// @endcode
///
/// How it works, in short (QRBHazardSlots.h and the library's QRBHazardProtocol.h have the whole
/// argument): the table is an immutable generation with a reference count. A delivery
/// announces the generation it reads in a free hazard slot of its own thread's record, or,
/// when the thread's slots are all in use, takes a counted reference; it never takes the lock,
/// and waits for a change under way instead. A change edits the generation in place only when
/// nobody reads it; otherwise it gives every delivery still reading it a counted reference and
/// installs an edited copy. Nothing a delivery needs after its snapshot lives in the list
/// itself, so the list may be destroyed from inside one of its own deliveries. A snapshot's
/// usual path (a free slot, no change under way) is inline here and calls nothing in the
/// library.
///
/// Not supported: copying or moving a list; a delivery that begins on one thread and ends on
/// another (the snapshot is a scoped object of the delivering thread). After fork(), a child
/// may use lists that no other thread was changing at that moment; what the deliveries of the
/// threads that did not survive held is released by the child's next change of any list.
///
/// Thread safety: every member may be called from any thread. The lock (one bit of the
/// published word) serialises changes; it is never held while a receiver runs, and no receiver
/// is destroyed while it is held. The destructor may run while deliveries that already took
/// their snapshot are still running, on this thread or on others; no call may begin on a list
/// whose destruction has begun on another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "QRBCommon/QRBRefCounter.h"
#include "QRBLibCore/QRBHazardSlots.h"
#include "QRBLibCore/QRBLibCoreExport.h"

namespace QRB {

class QRBSubscription;

namespace Details {

/// The atomics layer of the library's build of the protocol (QRBHazardSlots.h): std::atomic,
/// and the few accesses whose order the protocol rests on.
struct QRBLIBCORE_EXPORT QRBStdSync {
  template <class T>
  using Atomic = std::atomic<T>;
  using Mutex = std::mutex;
  using Word = std::atomic<std::uintptr_t>;

  /// The calling thread's hazards. Global-dynamic TLS (the default model for shared code), so
  /// that a module linking the library can be loaded with dlopen however little static TLS
  /// space is left.
  static __thread QRBThreadHazardsT<QRBStdSync> threadHazards;
  /// A QRBLeaveMode, fixed by the first delivery and changed to kFencedLeave at most once.
  static std::atomic<int> leaveModeWord;

  static QRBThreadHazardsT<QRBStdSync>& thread() noexcept { return threadHazards; }
  static int leaveMode() noexcept { return leaveModeWord.load(std::memory_order_relaxed); }
  // The changing side's, inside the library only.
  /// Makes every thread of the process execute a full barrier; false if it could not.
  QRBLIBCORE_NO_EXPORT static bool processBarrier() noexcept;
  /// After a failed process-wide barrier: every leave from now on is an exchange.
  QRBLIBCORE_NO_EXPORT static void fenceLeavesFromNowOn() noexcept;
  /// One round of waiting for a dispatcher's lock.
  QRBLIBCORE_NO_EXPORT static void pause(unsigned spins) noexcept;
  /// Memory for a block of records, or null; the library keeps its blocks until the process
  /// ends (threads may use their records until then), and frees only a spare one.
  static constexpr bool kFreesBlocks = false;
  QRBLIBCORE_NO_EXPORT static void* allocateBlock(std::size_t bytes, std::size_t align) noexcept;
  QRBLIBCORE_NO_EXPORT static void freeBlock(void* block, std::size_t align) noexcept;

  // The accesses the protocol rests on (QRBHazardAccesses), each with what it pairs with; the
  // model checker (QRBHazardModel.cpp) weakens each in turn and finds the fault.
  //  - announce and recheck (a delivery), takeLock and the reads of the slots (a change): a
  //    store-buffer pattern, so all four are sequentially consistent and the announcement is a
  //    full barrier; weaker, both sides can miss the other and a change edits a generation a
  //    delivery reads.
  //  - noteAnnouncement, between announce and recheck, and takeAnnouncements, between the lock
  //    and the reads of the slots: the same pattern once more, on the note.
  //  - claim and publishBlock: a record's claim, and the count of blocks that makes its block
  //    visible, precede its first announcement in the single order of these operations, so a
  //    change that reads the claims or the count without it comes before that announcement.
  //  - fencedClear and readHanded (a leave without the process-wide barrier), the hand-over's
  //    exchange and the settle's reads: the store-buffer pattern on a slot; weaker, a handed
  //    reference is left behind. With the barrier, readHanded could be relaxed.
  static void announce(Word& slot, std::uintptr_t table) noexcept {
    flushOwnClear();
    QRBHazardAccesses::announce(slot, table);
  }
  static std::uintptr_t recheck(const Word& published) noexcept {
    return QRBHazardAccesses::recheck(published);
  }
  static std::uintptr_t readHanded(const Word& handed) noexcept {
    return QRBHazardAccesses::readHanded(handed);
  }
  static bool takeLock(Word& published, std::uintptr_t& seen, std::uintptr_t locked) noexcept {
    flushOwnClear();
    return QRBHazardAccesses::takeLock(published, seen, locked);
  }
  static void claim(Atomic<std::uint64_t>& word, std::uint64_t bit) noexcept {
    flushOwnClear();
    QRBHazardAccesses::claim(word, bit);
  }
  static void publishBlock(Atomic<std::uint32_t>& blocks, std::uint32_t count) noexcept {
    QRBHazardAccesses::publishBlock(blocks, count);
  }
  static void fencedClear(Word& slot) noexcept {
    flushOwnClear();
    QRBHazardAccesses::fencedClear(slot);
  }
  static void noteAnnouncement(Atomic<std::uint32_t>& announced, std::uint32_t mine) noexcept {
    QRBHazardAccesses::noteAnnouncement(announced, mine);
  }
  static std::uint32_t takeAnnouncements(Atomic<std::uint32_t>& announced) noexcept {
    return QRBHazardAccesses::takeAnnouncements(announced);
  }

#ifdef QRB_PROTOCOL_HOOKS
  /// The protocol tests' seam: called at every QRBProtocolPoint while set.
  using Hook = void (*)(QRBProtocolPoint);
  static std::atomic<Hook> hook;
  static void point(QRBProtocolPoint at) noexcept {
    if (const Hook h = hook.load(std::memory_order_acquire)) h(at);
  }
  /// The plain leave's store, which a processor may make visible only after the load of
  /// `handed` that follows it. The protocol tests' build holds it back on purpose, until this
  /// thread's next locked instruction or any process-wide barrier, so that a missing barrier
  /// shows.
  static void plainClear(Word& slot) noexcept;
  static void flushOwnClear() noexcept;
#else
  static void point(QRBProtocolPoint) noexcept {}
  static void plainClear(Word& slot) noexcept {
    QRBHazardAccesses::plainClear(slot);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the compiler, only
  }
  static void flushOwnClear() noexcept {}
#endif
};

using QRBHazardRecord = QRBHazardRecordT<QRBStdSync>;
using QRBThreadHazards = QRBThreadHazardsT<QRBStdSync>;
using QRBPublished = QRBPublishedT<QRBStdSync>;

/// What a dispatcher shares with its table generations and scoped subscriptions, allocated with
/// its first subscription. It outlives the dispatcher for as long as any of them holds it, so
/// they can ask whether the dispatcher still exists and take its lock without touching its
/// memory.
struct QRBSubscriberCore {
  /// What deliveries read without the lock (QRBHazardSlots.h).
  QRBPublished published;
  std::atomic<std::int32_t> refs{1};  ///< The dispatcher's, its generations' and subscriptions'.
  std::atomic<bool> gone{false};      ///< Set under the lock when the destruction begins.
  std::uint64_t nextSerial = 1;       ///< Under the lock: the next scoped entry's serial.
};

/// One entry of a subscriber table.
struct QRBSubscriberEntry {
  void* receiver;                ///< The typed receiver, as the dispatcher passed it.
  const QRBRefCounter* counted;  ///< The same object, for its reference count.
  std::uint64_t serial;          ///< Nonzero for the entry of a scoped subscription.
  std::int32_t priority;         ///< Entries are sorted by it, equal values in subscription order.
};

/// One table generation, in one allocation: this header, then `capacity` removal stamps, then
/// `capacity` entries. Entries [0, size) are sorted by priority, equal priorities in
/// subscription order, and each owns one reference to its receiver, except holes (a null
/// receiver: an entry removed in place, which keeps its priority until an insertion at that
/// place reuses it). A generation is edited in place only under the lock while nobody else
/// holds it.
///
/// Removal stamps are used only when an unsubscribe met a generation that deliveries hold and
/// no memory for an edited copy: the entries are then stamped with the next `version`, and
/// views taken at that version or later skip them. Until then (version 0) the stamps are not
/// even initialised, and deliveries do not read them.
struct QRBSubscriberTable {
  static constexpr std::uint64_t kNotRemoved = ~std::uint64_t{0};

  mutable std::atomic<std::int32_t> refs{1};  ///< The dispatcher's hold, counted holds, hand-overs.
  std::uint32_t size = 0;                     ///< Entries in use, holes included.
  std::uint32_t capacity = 0;
  std::uint32_t holes = 0;  ///< Entries removed in place: no receiver, skipped by deliveries.
  std::atomic<std::uint64_t> version{0};
  QRBSubscriberCore* core = nullptr;          ///< Counted.
  QRBSubscriberTable* nextDropped = nullptr;  ///< Chains generations to destroy after a lock.

  std::atomic<std::uint64_t>* removedAt() noexcept {
    return reinterpret_cast<std::atomic<std::uint64_t>*>(this + 1);
  }
  const std::atomic<std::uint64_t>* removedAt() const noexcept {
    return reinterpret_cast<const std::atomic<std::uint64_t>*>(this + 1);
  }
  /// Last, so that a write past `capacity` leaves the allocation.
  QRBSubscriberEntry* entries() noexcept {
    return reinterpret_cast<QRBSubscriberEntry*>(removedAt() + capacity);
  }
  const QRBSubscriberEntry* entries() const noexcept {
    return reinterpret_cast<const QRBSubscriberEntry*>(removedAt() + capacity);
  }
};
static_assert(sizeof(QRBSubscriberTable) % alignof(std::uint64_t) == 0, "stamps follow the header");
static_assert(alignof(QRBSubscriberEntry) <= alignof(std::uint64_t), "entries follow the stamps");

/// The subscriber table of one dispatcher and the protocol by which deliveries read it.
class QRBLIBCORE_EXPORT QRBSubscriberList {
 public:
  /// What one delivery reads: the entries of its generation in table order.
  struct View {
    const QRBSubscriberEntry* entries = nullptr;            ///< `count` entries.
    const QRBSubscriberTable* table = nullptr;              ///< The generation; null for none.
    const std::atomic<std::uint64_t>* removedAt = nullptr;  ///< Null unless stamped.
    std::uint64_t version = 0;  ///< Stamped removals up to it are visible to this view.
    std::uint32_t count = 0;    ///< Number of entries, removed ones included.

    /// Whether some entries are to be skipped (removed(i)); if not, every one is delivered to.
    bool skips() const noexcept { return removedAt != nullptr || (table != nullptr && table->holes != 0); }
    /// Whether entry `i` was removed before this view was taken (it is then skipped).
    bool removed(std::uint32_t i) const noexcept {
      return entries[i].receiver == nullptr ||
             (removedAt != nullptr && removedAt[i].load(std::memory_order_relaxed) <= version);
    }
    /// The priority of entry `i`.
    int priority(std::uint32_t i) const noexcept { return entries[i].priority; }
    /// The receiver of entry `i`.
    void* receiver(std::uint32_t i) const noexcept { return entries[i].receiver; }
  };

  class Snapshot;

  /// An empty list; allocates nothing.
  QRBSubscriberList() noexcept : core(nullptr) {}
  /// Gives every delivery still reading the table a counted reference, then releases the
  /// table's own (a receiver held only there is destroyed now). Waits for a change that
  /// another thread is making through a scoped subscription.
  ~QRBSubscriberList();
  QRBSubscriberList(const QRBSubscriberList&) = delete;
  QRBSubscriberList& operator=(const QRBSubscriberList&) = delete;

  /// Adds an entry after every entry of equal priority. On success the entry takes over one
  /// reference to `counted` from the caller, who gives it up (intrusive_ptr::detach). Returns
  /// 0, or -1 for a null receiver (nothing is added or taken). Out of memory throws
  /// std::bad_alloc and changes nothing; the caller keeps its reference.
  int subscribe(void* receiver, const QRBRefCounter* counted, int priority);
  /// As subscribe, and returns the subscription that removes exactly this entry; an empty
  /// subscription (and nothing taken) for a null receiver.
  [[nodiscard]] QRBSubscription subscribeScoped(void* receiver, const QRBRefCounter* counted,
                                                int priority);
  /// Removes every entry of `receiver` (compared by address). Cannot fail; returns 0.
  int unsubscribe(const void* receiver) noexcept;
  /// Empties the table. The references are released after the lock, before it returns.
  void unsubscribeAll() noexcept;

  /// Removes the entry of a scoped subscription (its receiver and serial) if the dispatcher and
  /// the entry still exist, then drops the subscription's reference to `core`.
  static void endSubscription(QRBSubscriberCore* core, const void* receiver,
                              std::uint64_t serial) noexcept;
  /// Whether the entry of a scoped subscription is still in its dispatcher's table.
  static bool holdsSubscription(QRBSubscriberCore* core, const void* receiver,
                                std::uint64_t serial) noexcept;

 private:
  struct Released;

  static void enterSlow(Snapshot& snapshot, QRBSubscriberCore& core, int raced) noexcept;
  static void dropHanded(QRBHazardRecord& record, unsigned slot) noexcept;
  static void releaseCounted(Snapshot& snapshot) noexcept;
  static bool goneAfterRelease(Snapshot& snapshot) noexcept;

  QRBLIBCORE_NO_EXPORT QRBSubscriberCore& coreForChange();
  QRBLIBCORE_NO_EXPORT std::uint64_t add(void* receiver, const QRBRefCounter* counted,
                                         int priority, bool scoped);
  QRBLIBCORE_NO_EXPORT static std::uintptr_t removeLocked(QRBPublished& published,
                                                          std::uintptr_t current,
                                                          const void* receiver,
                                                          std::uint64_t serial,
                                                          Released& released) noexcept;

  /// Made with the first subscription; never changes afterwards.
  std::atomic<QRBSubscriberCore*> core;
};

/// A delivery's hold on one generation, from its construction to its destruction (exceptions
/// included). Touches nothing of the list after the constructor.
class QRBSubscriberList::Snapshot {
 public:
  /// Takes the snapshot; never fails, never allocates and never takes the list's lock.
  explicit Snapshot(const QRBSubscriberList& list) noexcept
      : Snapshot(list.core.load(std::memory_order_acquire)) {}
  /// Lets go of the generation; a delivery holding the last reference destroys it here.
  ~Snapshot() {
    if (shown.table != nullptr) release();
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  /// The entries to deliver to; empty when the table was.
  const View& view() const noexcept { return shown; }

  /// Ends the snapshot now, and tells whether the dispatcher was destroyed by then: by a
  /// receiver during the delivery, or by the receivers that ending the snapshot released.
  bool endAndAskGone() noexcept {
    if (shown.table == nullptr) return false;
    if (shown.table->core->gone.load(std::memory_order_acquire)) {
      release();
      shown = View{};
      return true;
    }
    // Ending without a hand-over releases nothing, so nothing can destroy the dispatcher.
    if (slot >= 0 && !Reader::leave(*record, static_cast<unsigned>(slot))) {
      Reader::left(*record, static_cast<unsigned>(slot));
      shown = View{};
      return false;
    }
    return goneAfterRelease(*this);
  }

 private:
  friend class QRBSubscriberList;
  using Reader = QRBHazardReader<QRBStdSync>;

  explicit Snapshot(QRBSubscriberCore* c) noexcept {
    if (c == nullptr) return;
    const std::uintptr_t seen = c->published.generation.load(std::memory_order_acquire);
    if (seen == 0) return;
    QRBThreadHazards* here = &QRBStdSync::thread();
    // One look-up of the thread's storage (a call in a module): hidden from the optimiser,
    // which would otherwise look it up again after the announcement rather than keep it.
    asm("" : "+r"(here));
    QRBHazardRecord* const mine = here->record;
    if ((seen & kLockedBit) == 0 && mine != nullptr) {
      const int free = Reader::freeSlot(*mine);
      if (free >= 0) {
        if (Reader::announce(c->published, seen, *mine, static_cast<unsigned>(free), here->note)) {
          hold(reinterpret_cast<const QRBSubscriberTable*>(seen), mine, free);
          return;
        }
        enterSlow(*this, *c, free);  // a change came in between
        return;
      }
    }
    enterSlow(*this, *c, -1);
  }

  void hold(const QRBSubscriberTable* held, QRBHazardRecord* heldRecord, int heldSlot) noexcept {
    record = heldRecord;
    slot = heldSlot;
    shown.entries = held->entries();
    shown.table = held;
    shown.version = held->version.load(std::memory_order_acquire);
    shown.removedAt = shown.version != 0 ? held->removedAt() : nullptr;
    shown.count = held->size;
  }
  // Lets go of the generation held (the view is left as it was).
  void release() noexcept {
    if (slot < 0) {
      releaseCounted(*this);
      return;
    }
    const unsigned mine = static_cast<unsigned>(slot);
    if (Reader::leave(*record, mine)) dropHanded(*record, mine);
    Reader::left(*record, mine);
  }

  View shown{};                       // empty unless a generation is held
  QRBHazardRecord* record = nullptr;  // the thread's record; null for a counted hold without one
  int slot = -1;                      // -1 for a counted hold
  QRBCountedHold counted;             // a counted hold's entry in its thread's list
};

}  // namespace Details
}  // namespace QRB
