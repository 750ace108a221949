// How deliveries read a dispatcher's table without its lock, and how a change, or the
// dispatcher's destruction, deals with the deliveries still reading it. The reading side is
// QRBHazardSlots.h (inline in every delivery); this is the changing side and the records. Both
// are written against an atomics layer `Sync`, so that the library (QRBStdSync) and its model
// checker (QRBHazardModel.cpp) compile the same steps.
//
// Readers. A delivery reads its dispatcher's published word; if it names a generation and the
// dispatcher is not locked, the delivery announces that address in a free slot of its thread's
// record (an exchange: a full barrier) and reads the published word again, using the
// generation only if it is still published, unlocked. Otherwise it leaves the slot and tries
// again, waiting while a change holds the dispatcher. A delivery never takes a dispatcher's
// lock. Leaving clears the slot with a plain store and then reads whether a change handed it a
// reference meanwhile; the delivery then drops that reference, and with it, possibly, the
// generation and its receivers. Slots are taken and freed in any order, so deliveries that end
// out of order on one thread (fibers) each keep their own.
//
// Counted holds. A delivery whose thread has no free slot (nested deeper than the slots) takes
// a counted reference instead: it announces the generation in its record's step slot, re-checks
// as above, increments the generation's count and clears the step slot. A thread without a
// record (past the table, or ending) does the same through the shared record's step slot,
// under the shared mutex. Every counted hold is linked into its record's list (or the shared
// list), so that a forked child can release the holds of the threads that did not survive.
//
// Changes. A change takes the dispatcher's lock by setting kLockedBit in the published word
// with a sequentially consistent compare-exchange, then reads the slots of the claimed
// records the note names (below). Announcement and re-check on one side, lock and scan on the
// other: either the change sees the announcement, or the delivery sees the lock and backs off,
// so a change that finds no announcement and no counted reference may edit the generation in
// place. (A delivery whose re-check comes after such a change's unlock finds the same address
// published again; it reads that unlock, a release, so the edit is complete before the
// delivery reads anything of it.) Otherwise the change hands every delivery that announced the
// generation a counted reference (`handed`) and installs an edited copy; the old generation
// lives until the last of them lets go.
//
// A change reads the slots only if some delivery noted, between its announcement and its
// re-check, that it announced a generation of this dispatcher since a change last looked; the
// change clears the note before it reads them. The same pairing once more: a delivery that
// announces while a change looks either is seen, or notes for the next change, or sees the
// lock. The note names the one record whose deliveries announced, or says "many": a change
// reads that record only, or every claimed one. So a dispatcher that nobody delivered on since
// its last change costs a change no read of any record, and one that a single thread delivers
// on costs it one, however many threads the process has.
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
// failed) is never trusted: the owner's next leave from that slot drops it, as does its
// thread's end, a later hand-over to that slot, and waitForDeliveries.
//
// Waiting for deliveries (waitForOthers). A record's `lanes` say which slots are in use and
// count each slot's leaves, so a waiter tells the delivery it saw in a slot from a later one
// and waits only for the first to leave. Counted holds and changes under way are counted in
// their record's `holds`, in one of two counts chosen by a parity that the waiter switches
// twice (as a read-copy-update grace period does), so that holds which begin while it waits go
// into the count it is not waiting for. Every hold and every slot is counted before it is
// announced (or before the change takes its lock), so a change that meets a delivery, and
// anyone who later takes the same lock, also sees it counted.
//
// Records. Every thread that delivers or changes claims a record, the lowest free one, and
// gives it back when it ends. Records come in blocks of 64, the first static, the others
// allocated when every record is taken and never moved or freed, so a process's records grow
// with the threads it has alive at once and no further: ended threads' records are taken again.
// A scan visits only claimed records (one bit each, per block), so a change costs the same
// after any number of threads have come and gone, and a live idle thread costs it one read, and
// only when the note says "many". A thread that finds no record (no memory for a block, 65,536
// records taken, or the thread is ending) uses the shared record.
//
// fork(). Other threads keep running while fork() copies the process, so a child sees each of
// them as it was at some moment of the copy. Whatever a thread holds must then be where the
// child can find it: in a slot, a `handed` word, or its list of counted holds. Taking a
// reference into its hands or dropping one from them is the only moment it is in none of these,
// and those few steps run under the record's fork guard (guarded), which forkPrepare waits to be
// clear after it has stopped new ones; the shared record's steps run under a mutex that the fork
// handlers take, as do claims and hand-overs. No delivery takes a dispatcher's lock, so a child
// inherits none from a thread that only delivers. What the threads that did not survive held is
// dropped in the child at once into `orphanDrops`, and generations whose last reference that was
// are destroyed by the child's next change (or waitForDeliveries), outside every lock. What a
// thread that did not survive was destroying at that moment stays as it was. A change that
// another thread was making at the fork may have left a table half edited under a lock nobody
// will release: neither side can make that whole (the child cannot tell, and there is no list
// of dispatchers to take every lock in prepare), so the child may not use that dispatcher.
//
// Ownership. No release here destroys a generation while a lock is held: the changer holds the
// dispatcher's own reference until after its lock, and the last reference of a stray one goes
// to `Deferred`, which the caller runs after the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "QRBLibCore/QRBHazardSlots.h"

namespace QRB {
namespace Details {

/// The records of every thread that delivers, and the protocol's changing side.
///
/// Tables is the generation's reference count: retain(t), release(t) (which may destroy the
/// generation and its receivers, so never under a lock), heldByOthers(t) (more than the
/// dispatcher's own reference), and Tables::Deferred, where a reference that may be the last
/// is dropped under a lock (drop(t)) and destroyed when the Deferred object goes.
///
/// Records come in blocks of kBlockRecords, the first one part of the domain, the others
/// allocated as threads need them (Sync::newBlock), up to kMaxBlocks; a block is never moved,
/// and is freed only with the domain, if Sync::kFreesBlocks (the library never frees one:
/// threads may use their records until the process ends).
template <class Sync, class Tables, std::uint32_t kBlockRecords, std::uint32_t kMaxBlocks>
class QRBHazardDomain {
 public:
  using Published = QRBPublishedT<Sync>;
  using Bits = typename Sync::template Atomic<std::uint64_t>;
  using Record = QRBHazardRecordT<Sync>;
  using Thread = QRBThreadHazardsT<Sync>;
  using Reader = QRBHazardReader<Sync>;
  using Deferred = typename Tables::Deferred;
  using Mutex = typename Sync::Mutex;

  static_assert(kBlockRecords > 0 && kBlockRecords <= 64, "one bit per record of a block");
  static_assert(kMaxBlocks > 0 && std::uint64_t{kMaxBlocks} * kBlockRecords < kNoteMany,
                "every record has a note of its own");
  static constexpr unsigned kSlots = kHazardSlots + 1;  // the step slot included

  /// Records, and which of them are claimed.
  struct Block {
    Record records[kBlockRecords];
    Bits claimed{0};
  };

  QRBHazardDomain() = default;
  ~QRBHazardDomain() {
    if constexpr (Sync::kFreesBlocks) {
      for (std::uint32_t b = 1; b < blockCount.load(std::memory_order_relaxed); ++b) {
        deleteBlock(blockSlots[b].load(std::memory_order_relaxed));
      }
    }
  }
  QRBHazardDomain(const QRBHazardDomain&) = delete;
  QRBHazardDomain& operator=(const QRBHazardDomain&) = delete;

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
  /// if not, the caller may edit it in place. Counted holds retain it only after a re-check that
  /// the lock makes fail, so none is added meanwhile. The records are read only if a delivery
  /// noted an announcement since the last look; the note is cleared before they are read, so
  /// that a delivery that announces meanwhile either is seen by this look or notes for the next
  /// one (see announce).
  bool withdrawLocked(Published& published, std::uintptr_t table, Deferred& deferred) noexcept {
    const std::uint32_t note = Sync::takeAnnouncements(published.announced);
    if (note != 0 && announced(table, note)) handOver(table, note, deferred);
    return Tables::heldByOthers(table);
  }

  // ---- Counted holds and changes under way ------------------------------------------------

  /// A counted reference to the published generation (0 for none), for a delivery of `thread`
  /// that has no free slot; `hold` (the delivery's) records it until releaseCounted. Waits
  /// while a change holds the dispatcher, without taking its lock.
  std::uintptr_t holdCounted(Published& published, Thread& thread, QRBCountedHold& hold) noexcept {
    Record* const record = thread.record;
    beginHold(thread, hold);
    for (unsigned attempt = 0;; ++attempt) {
      const std::uintptr_t seen = published.generation.load(std::memory_order_acquire);
      if (seen == 0) break;
      if ((seen & kLockedBit) != 0) {
        Sync::pause(attempt);
        continue;
      }
      if (record != nullptr ? takeThroughStep(published, seen, *record, thread.note, hold)
                            : takeThroughShared(published, seen, hold)) {
        return seen;
      }
    }
    endHold(record, hold);
    return 0;
  }

  /// Lets go of a counted hold of `record`'s thread (null: a thread without a record).
  void releaseCounted(Record* record, QRBCountedHold& hold) noexcept {
    {
      Deferred gone;  // destroyed after the guard, before the hold ends
      const std::uintptr_t table = hold.table;
      if (record != nullptr) {
        guarded(*record, [&] {
          unlinkOwn(*record, hold);
          gone.drop(table);
        });
      } else {
        const Guard guard(sharedMutex);
        hold.table = 0;
        gone.drop(table);
      }
    }
    endHold(record, hold);
  }

  /// Counts a change of `thread` as under way, from before its lock to after its last release
  /// (waitForOthers waits for it); `change` is its entry while it runs.
  void beginChange(Thread& thread, QRBCountedHold& change) noexcept { beginHold(thread, change); }
  void endChange(Record* record, QRBCountedHold& change) noexcept { endHold(record, change); }

  /// Takes what a change handed to `slot` of `record`, after the delivery left it (leave
  /// returned true), and releases it.
  void dropHanded(Record& record, unsigned slot) noexcept {
    Deferred gone;
    guarded(record, [&] {
      if (const std::uintptr_t handed = record.handed[slot].exchange(0, std::memory_order_acq_rel)) {
        gone.drop(handed);
      }
    });
  }

  // ---- Records --------------------------------------------------------------------------------

  /// Gives `thread` the lowest free record, in a new block if every block is full; false when
  /// no record can be had (it then uses the shared record). A new block is allocated outside
  /// the mutex, which a fork takes, since an allocator may lock around fork() too.
  bool claim(Thread& thread) noexcept {
    if (thread.ended) return false;
    Block* spare = nullptr;
    for (;;) {
      bool claimed = false;
      bool full = false;
      {
        const Guard guard(recordsMutex);
        claimed = claimLocked(thread);
        const std::uint32_t count = blockCount.load(std::memory_order_relaxed);
        if (!claimed && spare != nullptr && count < kMaxBlocks) {
          // Published before any claim of it, and sequentially consistent (see claimLocked).
          blockSlots[count].store(spare, std::memory_order_release);
          Sync::publishBlock(blockCount, count + 1);
          spare = nullptr;
          claimed = claimLocked(thread);
        }
        full = !claimed && count >= kMaxBlocks;
      }
      if (claimed || full) {
        if (spare != nullptr) deleteBlock(spare);  // another thread added one meanwhile
        return claimed;
      }
      spare = newBlock();
      if (spare == nullptr) return false;
    }
  }

  /// Ends `thread`'s use of its record, which has no delivery in progress: whatever was handed
  /// to its slots and not taken is dropped (this may destroy generations), then the record is
  /// free for another thread. Its lanes and counts are kept: they only ever count on.
  void threadEnded(Thread& thread) noexcept {
    Record* const record = thread.record;
    const std::uint32_t note = thread.note;
    thread.record = nullptr;
    thread.note = kNoteMany;
    thread.ended = true;
    if (record == nullptr) return;
    for (unsigned slot = 0; slot < kSlots; ++slot) dropHanded(*record, slot);
    const Guard guard(recordsMutex);
    unclaimLocked(note - 1);
  }

  // ---- fork() ---------------------------------------------------------------------------------

  /// Before fork(): no record is being claimed, no hand-over or drain is half done, and no
  /// thread is inside the steps of a counted hold through the shared record.
  /// Every reference a thread holds is then in its record, its list or a slot's `handed` word,
  /// where a forked child finds it: threads taking or dropping one finish first (guarded).
  void forkPrepare() noexcept {
    forking.store(true, std::memory_order_seq_cst);
    forEachClaimed([](Record& record, std::uint32_t) {
      for (unsigned spins = 0; record.forkGuard.load(std::memory_order_seq_cst) != 0; ++spins) {
        Sync::pause(spins);
      }
    });
    recordsMutex.lock();
    sharedMutex.lock();
    handOverMutex.lock();
  }
  /// After fork(), in the parent.
  void forkParent() noexcept {
    handOverMutex.unlock();
    sharedMutex.unlock();
    recordsMutex.unlock();
    forking.store(false, std::memory_order_release);
  }

  /// In a child process after fork(): only `own` (the forking thread) survived. The other
  /// threads' deliveries will never end: their announcements are cleared, what was handed to
  /// them and what they held counted is dropped into orphanDrops (no generation is destroyed
  /// here: drainOrphans does that outside every lock), and their records are free. Called with
  /// the mutexes held since forkPrepare.
  void forkChild(const Thread& own) noexcept {
    bool dropped = false;
    const auto drop = [&](std::uintptr_t table) {
      if (table == 0) return;
      orphanDrops.drop(table);
      dropped = true;
    };
    const std::uint32_t count = blockCount.load(std::memory_order_relaxed);
    for (std::uint32_t b = 0; b < count; ++b) {
      Block& block = *blockAt(b);
      for (std::uint64_t bits = block.claimed.load(std::memory_order_relaxed); bits != 0;
           bits &= bits - 1) {
        Record& record = block.records[lowestBit(bits)];
        if (&record == own.record) continue;
        for (unsigned slot = 0; slot < kSlots; ++slot) {
          record.tables[slot].store(0, std::memory_order_relaxed);
          drop(record.handed[slot].exchange(0, std::memory_order_relaxed));
        }
        for (QRBCountedHold* hold = record.countedHolds.load(std::memory_order_relaxed);
             hold != nullptr; hold = hold->next.load(std::memory_order_relaxed)) {
          drop(hold->table);
        }
        record.countedHolds.store(nullptr, std::memory_order_relaxed);
        record.lanes.store(record.lanes.load(std::memory_order_relaxed) & ~Reader::kInUse,
                           std::memory_order_relaxed);
        record.holds.store(0, std::memory_order_relaxed);
        record.forkGuard.store(0, std::memory_order_relaxed);
        unclaimLocked(b * kBlockRecords + lowestBit(bits));
      }
    }
    std::uint32_t ownHolds[2] = {0, 0};
    for (QRBCountedHold* hold = sharedList; hold != nullptr;) {
      QRBCountedHold* const next = hold->next.load(std::memory_order_relaxed);
      if (hold->owner == &own) {
        ++ownHolds[hold->parity];
      } else {
        drop(hold->table);
        unlinkShared(*hold);
      }
      hold = next;
    }
    for (unsigned p = 0; p < 2; ++p) sharedHolds[p].store(ownHolds[p], std::memory_order_relaxed);
    waiting.store(false, std::memory_order_relaxed);  // a waiter that did not survive
    if (dropped) orphansLeft.store(true, std::memory_order_release);
    handOverMutex.unlock();
    sharedMutex.unlock();
    recordsMutex.unlock();
    forking.store(false, std::memory_order_release);
  }

  /// Destroys the generations whose last reference a fork left to orphanDrops. Outside every
  /// lock: it may destroy receivers.
  void drainOrphans() noexcept {
    if (!orphansLeft.load(std::memory_order_acquire)) return;
    Deferred gone;
    const Guard guard(handOverMutex);  // against a fork while the list is taken over
    if (!orphansLeft.load(std::memory_order_relaxed)) return;
    gone.takeFrom(orphanDrops);
    orphansLeft.store(false, std::memory_order_relaxed);
    // `gone` destroys them after the guard.
  }

  // ---- Waiting for deliveries -----------------------------------------------------------------

  /// Whether `thread` is inside a delivery: a slot in use or a counted hold.
  bool delivering(const Thread& thread) noexcept {
    if (const Record* const record = thread.record) {
      return (record->lanes.load(std::memory_order_relaxed) & Reader::kInUse) != 0 ||
             record->countedHolds.load(std::memory_order_relaxed) != nullptr;
    }
    const Guard guard(sharedMutex);
    for (const QRBCountedHold* hold = sharedList; hold != nullptr;
         hold = hold->next.load(std::memory_order_relaxed)) {
      if (hold->owner == &thread && hold->table != 0) return true;
    }
    return false;
  }

  /// Returns once every delivery of another thread than `self` that was in progress has left,
  /// every counted hold and every change under way then has let go of what it held, and every
  /// reference handed over and never taken is released. `wait(round)` is called while
  /// something is still in progress; `self` must not be inside a delivery.
  template <class Wait>
  void waitForOthers(const Thread& self, Wait wait) noexcept {
    for (unsigned round = 0; waiting.exchange(true, std::memory_order_acquire); ++round) {
      wait(round);  // one waiter at a time: the parity is switched by one only
    }
    if (straysPossible.load(std::memory_order_acquire)) dropStrays(wait);
    const Record* const own = self.record;
    forEachClaimed([&](Record& record, std::uint32_t) {
      if (&record == own) return;
      const std::uint64_t before = record.lanes.load(std::memory_order_seq_cst);
      for (unsigned round = 0; !lanesLeft(before, record.lanes.load(std::memory_order_acquire));
           ++round) {
        wait(round);
      }
    });
    for (int phase = 0; phase < 2; ++phase) {
      const std::uint32_t old = parity.load(std::memory_order_relaxed);
      parity.store(old ^ 1, std::memory_order_seq_cst);
      forEachClaimed([&](Record& record, std::uint32_t) {
        if (&record == own) return;
        for (unsigned round = 0; count(record.holds.load(std::memory_order_acquire), old) != 0;
             ++round) {
          wait(round);
        }
      });
      const std::uint32_t mine = own == nullptr ? sharedHoldsOf(self, old) : 0;
      for (unsigned round = 0; sharedHolds[old].load(std::memory_order_acquire) > mine; ++round) {
        wait(round);
      }
    }
    waiting.store(false, std::memory_order_release);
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
  static std::uint64_t holdUnit(std::uint32_t parity) noexcept {
    return std::uint64_t{1} << (32 * parity);
  }
  static std::uint32_t count(std::uint64_t holds, std::uint32_t parity) noexcept {
    return static_cast<std::uint32_t>(holds >> (32 * parity));
  }
  // Whether every slot in use in `before` has been left since (its lane differs).
  static bool lanesLeft(std::uint64_t before, std::uint64_t now) noexcept {
    for (unsigned slot = 0; slot < kHazardSlots; ++slot) {
      const unsigned shift = 16 * slot;
      const std::uint64_t lane = (before >> shift) & 0xFFFF;
      if ((lane & 0x8000) != 0 && ((now >> shift) & 0xFFFF) == lane) return false;
    }
    return true;
  }

  // Counted in `thread`'s record, or in the shared list; the parity read now decides which
  // count (see waitForOthers). Before the hold's announcement or the change's lock.
  void beginHold(Thread& thread, QRBCountedHold& hold) noexcept {
    hold.parity = parity.load(std::memory_order_relaxed);
    hold.table = 0;
    if (Record* const record = thread.record) {
      const std::uint64_t holds = record->holds.load(std::memory_order_relaxed);
      record->holds.store(holds + holdUnit(hold.parity), std::memory_order_relaxed);
      return;
    }
    hold.owner = &thread;
    const Guard guard(sharedMutex);
    linkShared(hold);
    sharedHolds[hold.parity].fetch_add(1, std::memory_order_relaxed);
  }
  // After the last release: a release store, so that a waiter that sees it sees what went.
  void endHold(Record* record, QRBCountedHold& hold) noexcept {
    if (record != nullptr) {
      const std::uint64_t holds = record->holds.load(std::memory_order_relaxed);
      record->holds.store(holds - holdUnit(hold.parity), std::memory_order_release);
      return;
    }
    const Guard guard(sharedMutex);
    unlinkShared(hold);
    sharedHolds[hold.parity].fetch_sub(1, std::memory_order_release);
  }

  // One attempt through the record's step slot: announce, re-check, retain, clear.
  bool takeThroughStep(Published& published, std::uintptr_t seen, Record& record,
                       std::uint32_t note, QRBCountedHold& hold) noexcept {
    const bool kept = Reader::announce(published, seen, record, kStepSlot, note);
    if (kept) {
      guarded(record, [&] {
        Tables::retain(seen);
        hold.table = seen;
        linkOwn(record, hold);
      });
    }
    // Once retained, what was handed over is not the last reference; before, it may be.
    if (Reader::leave(record, kStepSlot)) dropHanded(record, kStepSlot);
    return kept;
  }
  // The same through the shared record's step slot, which the mutex keeps to one thread.
  bool takeThroughShared(Published& published, std::uintptr_t seen,
                         QRBCountedHold& hold) noexcept {
    Deferred gone;  // after the mutex
    const Guard guard(sharedMutex);
    const bool kept = Reader::announce(published, seen, shared, kStepSlot, kNoteMany);
    if (kept) {
      Tables::retain(seen);
      hold.table = seen;
    }
    if (Reader::leave(shared, kStepSlot)) {
      if (const std::uintptr_t handed =
              shared.handed[kStepSlot].exchange(0, std::memory_order_acq_rel)) {
        gone.drop(handed);
      }
    }
    return kept;
  }

  // Runs `step`, which takes a reference into the thread's hands or drops one from them, while
  // no fork() can copy the process: fork waits for the guard to clear, and a step waits for a
  // fork under way. The guard and the fork's flag pair as a store-buffer pattern, so both are
  // sequentially consistent. Steps are a few atomic operations: no lock, no destruction.
  template <class Step>
  void guarded(Record& record, Step step) noexcept {
    for (unsigned spins = 0;; ++spins) {
      record.forkGuard.exchange(1, std::memory_order_seq_cst);
      if (!forking.load(std::memory_order_seq_cst)) break;
      record.forkGuard.store(0, std::memory_order_release);
      while (forking.load(std::memory_order_acquire)) Sync::pause(spins++);
    }
    step();
    record.forkGuard.store(0, std::memory_order_release);
  }

  // The owner's list of its counted holds, which a forked child reads from its head: a hold is
  // complete before it is reachable, and one store makes it reachable or not.
  static void linkOwn(Record& record, QRBCountedHold& hold) noexcept {
    QRBCountedHold* const head = record.countedHolds.load(std::memory_order_relaxed);
    hold.previous = nullptr;
    hold.next.store(head, std::memory_order_relaxed);
    if (head != nullptr) head->previous = &hold;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    record.countedHolds.store(&hold, std::memory_order_relaxed);
  }
  static void unlinkOwn(Record& record, QRBCountedHold& hold) noexcept {
    QRBCountedHold* const next = hold.next.load(std::memory_order_relaxed);
    if (hold.previous != nullptr) {
      hold.previous->next.store(next, std::memory_order_relaxed);
    } else {
      record.countedHolds.store(next, std::memory_order_relaxed);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (next != nullptr) next->previous = hold.previous;
  }
  // The shared list, under sharedMutex.
  void linkShared(QRBCountedHold& hold) noexcept {
    hold.previous = nullptr;
    hold.next.store(sharedList, std::memory_order_relaxed);
    if (sharedList != nullptr) sharedList->previous = &hold;
    sharedList = &hold;
  }
  void unlinkShared(QRBCountedHold& hold) noexcept {
    QRBCountedHold* const next = hold.next.load(std::memory_order_relaxed);
    if (hold.previous != nullptr) {
      hold.previous->next.store(next, std::memory_order_relaxed);
    } else {
      sharedList = next;
    }
    if (next != nullptr) next->previous = hold.previous;
  }
  std::uint32_t sharedHoldsOf(const Thread& thread, std::uint32_t which) noexcept {
    const Guard guard(sharedMutex);
    std::uint32_t holds = 0;
    for (const QRBCountedHold* hold = sharedList; hold != nullptr;
         hold = hold->next.load(std::memory_order_relaxed)) {
      holds += hold->owner == &thread && hold->parity == which;
    }
    return holds;
  }

  static Block* newBlock() noexcept {
    void* const memory = Sync::allocateBlock(sizeof(Block), alignof(Block));
    return memory != nullptr ? new (memory) Block() : nullptr;
  }
  static void deleteBlock(Block* block) noexcept {
    block->~Block();
    Sync::freeBlock(block, alignof(Block));
  }

  Block* blockAt(std::uint32_t b) noexcept {
    return b == 0 ? &first : blockSlots[b].load(std::memory_order_acquire);
  }

  // Under recordsMutex: the lowest free record of the blocks there are, if any. The claim is
  // before the thread's first announcement, and sequentially consistent, as is the count of
  // blocks published before it: a change whose scan misses the claim (or the block) read them
  // before that announcement in the single order of such operations, so the announcement's
  // re-check sees the change.
  bool claimLocked(Thread& thread) noexcept {
    const std::uint32_t count = blockCount.load(std::memory_order_relaxed);
    for (std::uint32_t b = 0; b < count; ++b) {
      Block& block = *blockAt(b);
      const std::uint64_t free = ~block.claimed.load(std::memory_order_relaxed) & kAllRecords;
      if (free == 0) continue;
      const std::uint64_t bit = free & (~free + 1);  // the lowest free one
      Sync::claim(block.claimed, bit);
      thread.record = &block.records[lowestBit(bit)];
      thread.note = b * kBlockRecords + lowestBit(bit) + 1;
      return true;
    }
    return false;
  }

  // Under recordsMutex (or in a forked child). `number` is the record's note less one.
  void unclaimLocked(std::uint32_t number) noexcept {
    blockAt(number / kBlockRecords)
        ->claimed.fetch_and(~(std::uint64_t{1} << (number % kBlockRecords)),
                            std::memory_order_release);  // a scan that still sees the claim
                                                         // finds no announcement: as good
  }

  /// Visits the shared record, then every claimed record, with its note (the shared record's
  /// is kNoteMany). The loads are sequentially consistent (see claimLocked).
  template <class Visit>
  void forEachClaimed(Visit visit) noexcept {
    visit(shared, kNoteMany);
    const std::uint32_t count = blockCount.load(std::memory_order_seq_cst);
    for (std::uint32_t b = 0; b < count; ++b) {
      Block& block = *blockAt(b);
      for (std::uint64_t bits = block.claimed.load(std::memory_order_seq_cst); bits != 0;
           bits &= bits - 1) {
        visit(block.records[lowestBit(bits)], b * kBlockRecords + lowestBit(bits) + 1);
      }
    }
  }

  /// Visits the records that `note` names: the one whose note it is, or (kNoteMany) every one.
  template <class Visit>
  void forEachNoted(std::uint32_t note, Visit visit) noexcept {
    if (note == kNoteMany) return forEachClaimed(visit);
    visit(blockAt((note - 1) / kBlockRecords)->records[(note - 1) % kBlockRecords], note);
  }

  /// Visits every slot of the records `note` names that shows `table`. The loads are
  /// sequentially consistent: they are the change's read in the pairing with announce and
  /// re-check.
  template <class Visit>
  void forEachAnnouncing(std::uintptr_t table, std::uint32_t note, Visit visit) noexcept {
    forEachNoted(note, [&](Record& record, std::uint32_t) {
      for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (record.tables[slot].load(std::memory_order_seq_cst) == table) visit(record, slot);
      }
    });
  }

  bool announced(std::uintptr_t table, std::uint32_t note) noexcept {
    bool found = false;
    forEachAnnouncing(table, note, [&](Record&, unsigned) { found = true; });
    return found;
  }

  /// Gives every delivery of the records `note` names that announced `table` a counted
  /// reference, then settles them (see the top of this file). The caller holds the dispatcher's
  /// reference, so no release of `table` here is the last.
  void handOver(std::uintptr_t table, std::uint32_t note, Deferred& deferred) noexcept {
    const Guard guard(handOverMutex);
    const Record* const own = Sync::thread().record;
    bool toOtherThreads = false;
    // The records handed to, to settle below whether or not they are still claimed by then.
    constexpr std::uint32_t kRemembered = 16;
    Record* handedTo[kRemembered];
    std::uint32_t handed = 0;
    forEachAnnouncing(table, note, [&](Record& record, unsigned slot) {
      Sync::point(QRBProtocolPoint::kHandOver);
      Tables::retain(table);  // counted before it is handed over: the delivery may drop it at once
      const std::uintptr_t before = record.handed[slot].exchange(table, std::memory_order_seq_cst);
      if (before == table) {
        Tables::release(table);  // an earlier change gave that delivery one already; not the last
      } else if (before != 0) {
        deferred.drop(before);  // a stray reference (see the top of this file)
      }
      toOtherThreads = toOtherThreads || &record != own;
      if (handed == 0 || handedTo[(handed - 1) % kRemembered] != &record) {
        handedTo[handed++ % kRemembered] = &record;
      }
    });
    if (!toOtherThreads) return;
    // Deliveries that leave with an exchange need no barrier: their exchange and load, and the
    // hand-over and the reads below, are all sequentially consistent.
    if (Sync::leaveMode() == kPlainLeave && !Sync::processBarrier()) {
      Sync::fenceLeavesFromNowOn();
      straysPossible.store(true, std::memory_order_release);
    }
    if (handed <= kRemembered) {
      for (std::uint32_t i = 0; i < handed; ++i) settleRecord(*handedTo[i], table);
      return;
    }
    // Too many to remember: every record there is, claimed or not (one with nothing of `table`
    // in `handed` is passed over at once).
    settleRecord(shared, table);
    const std::uint32_t count = blockCount.load(std::memory_order_acquire);
    for (std::uint32_t b = 0; b < count; ++b) {
      for (Record& record : blockAt(b)->records) settleRecord(record, table);
    }
  }

  /// Takes back what was handed to a slot of `record` if its delivery has left; its thread may
  /// have ended and given the record back meanwhile.
  static void settleRecord(Record& record, std::uintptr_t table) noexcept {
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      if (record.handed[slot].load(std::memory_order_seq_cst) != table ||
          record.tables[slot].load(std::memory_order_seq_cst) == table) {
        continue;
      }
      if (record.handed[slot].exchange(0, std::memory_order_acq_rel) == table) {
        Tables::release(table);
      }
    }
  }

  /// Releases the references that changes handed to deliveries which left without seeing them
  /// (only after a process-wide barrier failed). Under handOverMutex no hand-over runs, so a
  /// reference in a slot that no longer shows its generation belongs to nobody; one whose slot
  /// still shows it belongs to a delivery that will take it when it leaves, or to one whose
  /// clear is not visible yet: waited for.
  template <class Wait>
  void dropStrays(Wait& wait) noexcept {
    for (unsigned round = 0;; ++round) {
      Deferred strays;
      bool pending = false;
      {
        const Guard guard(handOverMutex);
        forEachClaimed([&](Record& record, std::uint32_t) {
          for (unsigned slot = 0; slot < kSlots; ++slot) {
            const std::uintptr_t handed = record.handed[slot].load(std::memory_order_seq_cst);
            if (handed == 0) continue;
            if (record.tables[slot].load(std::memory_order_seq_cst) == handed) {
              pending = true;
            } else if (record.handed[slot].exchange(0, std::memory_order_acq_rel) == handed) {
              strays.drop(handed);
            }
          }
        });
      }
      if (!pending) return;
      wait(round);
    }
  }

 public:
  // Constant-initialised (the library's one domain is a static object that must be usable
  // from other static objects' constructors).
  static constexpr std::uint64_t kAllRecords =
      kBlockRecords == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kBlockRecords) - 1;

  Block first;
  typename Sync::template Atomic<Block*> blockSlots[kMaxBlocks] = {};  // [0] unused: `first`
  typename Sync::template Atomic<std::uint32_t> blockCount{1};
  Record shared;      // the step slot of threads without a record, under sharedMutex
  QRBCountedHold* sharedList = nullptr;  // their holds and changes, under sharedMutex
  typename Sync::template Atomic<std::uint32_t> sharedHolds[2] = {};  // ... counted per parity
  typename Sync::template Atomic<std::uint32_t> parity{0};            // where holds count now
  typename Sync::template Atomic<bool> waiting{false};                // a waitForOthers runs
  typename Sync::template Atomic<bool> straysPossible{false};         // a barrier failed once
  typename Sync::template Atomic<bool> orphansLeft{false};            // orphanDrops has some
  typename Sync::template Atomic<bool> forking{false};                // a fork() is under way
  Deferred orphanDrops;  // the last references of what threads that did not survive a fork held
  Mutex recordsMutex;    // claims and returns
  Mutex sharedMutex;     // the shared record and list
  Mutex handOverMutex;   // hand-overs of every dispatcher, strays, orphanDrops
};

}  // namespace Details
}  // namespace QRB
