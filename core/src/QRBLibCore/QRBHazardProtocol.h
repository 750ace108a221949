// How deliveries read a dispatcher's table without its lock, and how a change, or the
// dispatcher's destruction, deals with the deliveries still reading it. The reading side is
// QRBHazardSlots.h (inline in every delivery); this is the changing side and the records. Both
// are written against an atomics layer `Sync`, so that the library (QRBStdSync) and its model
// checker (QRBHazardModel.cpp) compile the same steps.
//
// Readers. A delivery reads its dispatcher's published word; if it names a generation and the
// dispatcher is not locked, the delivery announces that address in the next free slot of its
// thread's record (an exchange: a full barrier) and reads the published word again, using the
// generation only if it is still published, unlocked. Otherwise (the thread has no free slot,
// or a change holds the dispatcher) it takes a counted reference under the lock. Leaving clears
// the slot with a plain store and then reads whether a change handed it a reference meanwhile;
// the delivery then drops that reference, and with it, possibly, the generation and its
// receivers.
//
// Changes. A change takes the dispatcher's lock by setting kLockedBit in the published word
// with a sequentially consistent compare-exchange, then reads the slots of every claimed
// record. Announcement and re-check on one side, lock and scan on the other: either the change
// sees the announcement, or the delivery sees the lock and backs off, so a change that finds
// no announcement and no counted reference may edit the generation in place. Otherwise it
// hands every delivery that announced the generation a counted reference (`handed`) and
// installs an edited copy; the old generation lives until the last of them lets go.
//
// A change reads the slots only if some delivery noted, between its announcement and its
// re-check, that it announced a generation of this dispatcher since a change last looked; the
// change clears the note before it reads them. The same pairing once more: a delivery that
// announces while a change looks either is seen, or notes for the next change, or sees the
// lock. A dispatcher that nobody delivered on since its last change costs a change no read of
// any record, however many threads the process has.
//
// Why leaving needs no barrier. A delivery that clears its slot and then reads `handed` may,
// on its processor, read `handed` before its cleared slot is visible; a change could then hand
// it a reference it never sees. So a change that handed a reference to another thread's
// delivery makes every thread of the process execute a full barrier (membarrier) and then
// settles: it reads again each slot it handed to; a slot that no longer shows the generation
// belongs to a delivery that is gone (it may have left between the change's first read of its
// slot and the hand-over, and its thread may have ended since), and the change takes its
// reference back; one that still shows it belongs to a delivery that will see `handed` when it
// leaves. Both take the reference with an exchange, so exactly one gets it. Where the barrier
// is not available, or fails once, leaving is an exchange instead (from then on), which pairs
// with the change's sequentially consistent hand-over without any barrier. Handing over to
// this thread's own deliveries needs neither: they run below the change on the same stack.
// Hand-overs of all dispatchers are serialised by one mutex, so a change never meets a
// reference that another change is still settling.
//
// A reference nobody took (left by a delivery that read `handed` early while the barrier
// failed, or by threads that did not survive a fork) is never trusted: the owner's next leave
// from that slot drops it, as does its thread's end, and a later hand-over to that slot takes
// it out and drops it after the dispatcher's lock.
//
// Records. Every thread that delivers claims a record, the lowest free one, and gives it back
// when it ends; a scan visits only claimed records (one bit each, and one bit per 64 of them),
// and in each only the slots in use (a prefix, since a thread's deliveries nest). So a change
// costs the same after any number of threads have come and gone, and a thread that is alive
// but idle costs a change one read. A thread that finds every record taken, or that is ending,
// takes counted references instead.
//
// Ownership. No release here destroys a generation while a lock is held: the changer holds the
// dispatcher's own reference until after its lock, and the last reference of a stray one goes
// to `Deferred`, which the caller runs after the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "QRBLibCore/QRBHazardSlots.h"

namespace QRB {
namespace Details {

/// The records of every thread that delivers, and the protocol's changing side.
///
/// Tables is the generation's reference count: retain(t), release(t) (which may destroy the
/// generation and its receivers, so never under a lock), heldByOthers(t) (more than the
/// dispatcher's own reference), and Tables::Deferred, where a reference that may be the last
/// is dropped under a lock (drop(t)) and destroyed when the Deferred object goes.
template <class Sync, class Tables, std::uint32_t kRecords>
class QRBHazardDomain {
 public:
  using Published = QRBPublishedT<Sync>;
  using Bits = typename Sync::template Atomic<std::uint64_t>;
  using Slot = QRBHazardSlotT<Sync>;
  using Record = QRBHazardRecordT<Sync>;
  using Thread = QRBThreadHazardsT<Sync>;
  using Reader = QRBHazardReader<Sync>;
  using Deferred = typename Tables::Deferred;
  using Mutex = typename Sync::Mutex;

  static_assert(kRecords > 0 && kRecords <= 64 * 64, "one bit per record, per 64 records");
  static constexpr std::uint32_t kWords = (kRecords + 63) / 64;

  // ---- A dispatcher's lock: kLockedBit in its published word --------------------------------

  /// Takes the lock and returns the published generation (0 for an empty table). The
  /// compare-exchange is the change's side of the pairing with announce and re-check
  /// (QRBHazardSlots.h): it must be sequentially consistent, not merely acquire, or a change's
  /// scan and a delivery's re-check could both miss the other.
  std::uintptr_t lock(Published& published) noexcept {
    std::uintptr_t seen = published.generation.load(std::memory_order_relaxed);
    bool waited = false;
    for (unsigned spins = 0;; ++spins) {
      if ((seen & kLockedBit) == 0) {
        if (Sync::takeLock(published.generation, seen, seen | kLockedBit)) break;
        continue;  // `seen` is fresh
      }
      if (!waited) Sync::point(QRBProtocolPoint::kLockWait);
      waited = true;
      Sync::pause(spins);
      seen = published.generation.load(std::memory_order_relaxed);
    }
    Sync::point(QRBProtocolPoint::kLocked);
    return seen;
  }

  /// Publishes `table` (0 for an empty one) and releases the lock. Release: a delivery that
  /// reads the new generation sees it complete.
  void unlock(Published& published, std::uintptr_t table) noexcept {
    Sync::point(QRBProtocolPoint::kUnlocking);
    published.generation.store(table, std::memory_order_release);
  }

  /// Under the lock: gives every delivery still reading `table` (the published generation) a
  /// counted reference of its own, and returns whether anybody but the dispatcher holds it now;
  /// if not, the caller may edit it in place. Counted holds were taken under the lock, so none
  /// is added meanwhile. The records are read only if a delivery noted an announcement since
  /// the last look; the note is cleared before they are read, so that a delivery that announces
  /// meanwhile either is seen by this look or notes for the next one (see announce).
  bool withdrawLocked(Published& published, std::uintptr_t table, Deferred& deferred) noexcept {
    if (Sync::takeAnnouncements(published.announced) && announced(table)) {
      handOver(table, deferred);
    }
    return Tables::heldByOthers(table);
  }

  // ---- Deliveries' slow steps ----------------------------------------------------------------

  /// A counted hold on the published generation (0 for none), for a delivery without a slot.
  std::uintptr_t enterCounted(Published& published) noexcept {
    const std::uintptr_t table = lock(published);
    if (table != 0) Tables::retain(table);
    unlock(published, table);
    return table;
  }

  /// Takes what a change handed to `slot`, after the delivery left it (leave returned true).
  static void dropHanded(Slot& slot) noexcept {
    if (const std::uintptr_t handed = slot.handed.exchange(0, std::memory_order_acq_rel)) {
      Tables::release(handed);
    }
  }

  // ---- Records --------------------------------------------------------------------------------

  /// Gives `thread` the lowest free record; false when every record is taken (its deliveries
  /// then take counted references).
  bool claim(Thread& thread) noexcept {
    if (thread.ended) return false;
    const Guard guard(recordsMutex);
    for (std::uint32_t w = 0; w < kWords; ++w) {
      const std::uint64_t taken = claimed[w].load(std::memory_order_relaxed);
      const std::uint64_t bit = ~taken & (taken + 1);  // the lowest free one
      if (bit == 0 || w * 64 + lowestBit(bit) >= kRecords) continue;
      // Before the thread's first announcement, and sequentially consistent: a change whose
      // scan reads these words without this claim read them before that announcement in the
      // single order of such operations, so the announcement's re-check sees the change.
      busyWords.fetch_or(std::uint64_t{1} << w, std::memory_order_seq_cst);
      Sync::claim(claimed[w], bit);
      thread.record = &records[w * 64 + lowestBit(bit)];
      return true;
    }
    return false;
  }

  /// Ends `thread`'s use of its record, which has no delivery in progress: whatever was handed
  /// to its slots and not taken is dropped (this may destroy generations), then the record is
  /// free for another thread. Later deliveries of the thread take counted references.
  void threadEnded(Thread& thread) noexcept {
    Record* const record = thread.record;
    thread.record = nullptr;
    thread.ended = true;
    if (record == nullptr) return;
    for (Slot& slot : record->slots) dropHanded(slot);
    const std::uint32_t index = static_cast<std::uint32_t>(record - records);
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const Guard guard(recordsMutex);
    // A scan that still sees the claim finds no announcement, which is as good.
    if ((claimed[index / 64].fetch_and(~bit, std::memory_order_release) & ~bit) == 0) {
      busyWords.fetch_and(~(std::uint64_t{1} << (index / 64)), std::memory_order_release);
    }
  }

  /// In a child process after fork(): only `own` (the forking thread's record, or null)
  /// survived. The others announce deliveries that will never end: their slots are cleared, and
  /// what was handed to them is kept until drainOrphans() drops it outside every lock. Called
  /// with recordsMutex and handOverMutex held since the fork began (forkPrepare).
  void forkChild(const Record* own) noexcept {
    for (std::uint32_t w = 0; w < kWords; ++w) {
      std::uint64_t orphans = claimed[w].load(std::memory_order_relaxed);
      for (std::uint64_t bits = orphans; bits != 0; bits &= bits - 1) {
        Record& record = records[w * 64 + lowestBit(bits)];
        if (&record == own) {
          orphans &= ~(bits & (~bits + 1));
          continue;
        }
        for (Slot& slot : record.slots) slot.table.store(0, std::memory_order_relaxed);
      }
      // Orphaned records stay claimed (nobody else may take them) until they are drained.
      orphaned[w].store(orphans, std::memory_order_relaxed);
      if (orphans != 0) orphansLeft.store(true, std::memory_order_release);
    }
    handOverMutex.unlock();
    recordsMutex.unlock();
  }

  /// Before fork(): no record is being claimed and no hand-over is half done in the child.
  void forkPrepare() noexcept {
    recordsMutex.lock();
    handOverMutex.lock();
  }
  /// After fork(), in the parent.
  void forkParent() noexcept {
    handOverMutex.unlock();
    recordsMutex.unlock();
  }

  /// Whether a fork left records to drain (cheap; callers check before drainOrphans).
  bool hasOrphans() const noexcept { return orphansLeft.load(std::memory_order_acquire); }

  /// Drops what was handed to the records that did not survive a fork, and frees them. Outside
  /// every lock: it may destroy generations.
  void drainOrphans() noexcept {
    orphansLeft.store(false, std::memory_order_relaxed);
    for (std::uint32_t w = 0; w < kWords; ++w) {
      const std::uint64_t orphans = orphaned[w].exchange(0, std::memory_order_acq_rel);
      for (std::uint64_t bits = orphans; bits != 0; bits &= bits - 1) {
        Thread gone{&records[w * 64 + lowestBit(bits)], 0, false};
        threadEnded(gone);
      }
    }
  }

 private:
  struct Guard {
    explicit Guard(Mutex& mutex_) noexcept : mutex(mutex_) { mutex.lock(); }
    ~Guard() { mutex.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Mutex& mutex;
  };

  static std::uint32_t lowestBit(std::uint64_t bits) noexcept {
    return static_cast<std::uint32_t>(__builtin_ctzll(bits));
  }

  /// Visits every claimed record with its word and bit. The loads are sequentially consistent
  /// (see claim).
  template <class Visit>
  void forEachClaimed(Visit visit) noexcept {
    for (std::uint64_t words = busyWords.load(std::memory_order_seq_cst); words != 0;
         words &= words - 1) {
      const std::uint32_t w = lowestBit(words);
      for (std::uint64_t bits = claimed[w].load(std::memory_order_seq_cst); bits != 0;
           bits &= bits - 1) {
        visit(records[w * 64 + lowestBit(bits)], w, bits & (~bits + 1));
      }
    }
  }

  /// Visits every slot in use that shows `table`. The loads are sequentially consistent: they
  /// are the change's read in the pairing with announce and re-check.
  template <class Visit>
  void forEachAnnouncing(std::uintptr_t table, Visit visit) noexcept {
    forEachClaimed([&](Record& record, std::uint32_t w, std::uint64_t bit) {
      for (Slot& slot : record.slots) {
        const std::uintptr_t shown = slot.table.load(std::memory_order_seq_cst);
        if (shown == 0) return;  // the rest are free
        if (shown == table) visit(record, slot, w, bit);
      }
    });
  }

  bool announced(std::uintptr_t table) noexcept {
    bool found = false;
    forEachAnnouncing(table, [&](Record&, Slot&, std::uint32_t, std::uint64_t) { found = true; });
    return found;
  }

  /// Gives every delivery that announced `table` a counted reference, then settles them (see
  /// the top of this file). The caller holds the dispatcher's reference, so no release of
  /// `table` here is the last.
  void handOver(std::uintptr_t table, Deferred& deferred) noexcept {
    const Guard guard(handOverMutex);
    const Record* const own = Sync::thread().record;
    std::uint64_t handedTo[kWords] = {};
    bool toOtherThreads = false;
    forEachAnnouncing(table, [&](Record& record, Slot& slot, std::uint32_t w, std::uint64_t bit) {
      Sync::point(QRBProtocolPoint::kHandOver);
      Tables::retain(table);  // counted before it is handed over: the delivery may drop it at once
      const std::uintptr_t before = slot.handed.exchange(table, std::memory_order_seq_cst);
      if (before == table) {
        Tables::release(table);  // an earlier change gave that delivery one already; not the last
      } else if (before != 0) {
        deferred.drop(before);  // a stray reference (see the top of this file)
      }
      handedTo[w] |= bit;
      toOtherThreads = toOtherThreads || &record != own;
    });
    if (!toOtherThreads) return;
    // Deliveries that leave with an exchange need no barrier: their exchange and load, and the
    // hand-over and the reads below, are all sequentially consistent.
    if (Sync::leaveMode() == kPlainLeave && !Sync::processBarrier()) Sync::fenceLeavesFromNowOn();
    for (std::uint32_t w = 0; w < kWords; ++w) {
      for (std::uint64_t bits = handedTo[w]; bits != 0; bits &= bits - 1) {
        for (Slot& slot : records[w * 64 + lowestBit(bits)].slots) settle(slot, table);
      }
    }
  }

  /// Takes back what was handed to `slot` if its delivery has left; its thread may have ended
  /// and given the record back meanwhile.
  static void settle(Slot& slot, std::uintptr_t table) noexcept {
    if (slot.handed.load(std::memory_order_seq_cst) != table ||
        slot.table.load(std::memory_order_seq_cst) == table) {
      return;
    }
    if (slot.handed.exchange(0, std::memory_order_acq_rel) == table) Tables::release(table);
  }

 public:
  // Constant-initialised (the library's one domain is a static object that must be usable
  // from other static objects' constructors).
  Record records[kRecords];
  Bits claimed[kWords] = {};
  Bits busyWords{0};  // bit w: claimed[w] has a claim
  Bits orphaned[kWords] = {};
  typename Sync::template Atomic<bool> orphansLeft{false};
  Mutex recordsMutex;   // claims and returns
  Mutex handOverMutex;  // hand-overs of every dispatcher
};

}  // namespace Details
}  // namespace QRB
