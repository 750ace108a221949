// QRBSubscriberList: the changes a dispatcher's table goes through, on top of the protocol of
// QRBHazardProtocol.h (the argument is there) and the generation edits of
// QRBSubscriberTable.cpp; the slow steps of a snapshot; and what the protocol needs of the
// platform: the threads' records, the process-wide barrier, thread ends and fork().
//
// Every change follows one pattern: take the lock (which also keeps new deliveries off the
// generation), decide from what the generation holds whether to edit it in place or to make a
// copy, publish and unlock, and only then release what the change took out, in a Released
// object: no receiver is destroyed while a lock is held.
//
// Removal never fails. It edits in place when it may, tries its copy without throwing when it
// must copy, and with no memory for the copy stamps the entries removed in the generation the
// deliveries hold (see QRBSubscriberTable): views taken afterwards skip them, and the next
// change that makes a copy sheds them, with their references.
#include "QRBLibCore/QRBSubscriberList.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <thread>

#include "QRBHazardProtocol.h"
#include "QRBLibCore/QRBSubscription.h"
#include "QRBSubscriberTable.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace QRB {
namespace Details {

namespace {

// Enough for every thread a process runs at once; a thread beyond it delivers through counted
// references. The records are static and zero until used (256 KiB of address space).
constexpr std::uint32_t kRecords = 4096;
using Domain = QRBHazardDomain<QRBStdSync, QRBTables, kRecords>;
using Reader = QRBHazardReader<QRBStdSync>;

Domain domain;

// ---- The process-wide barrier -----------------------------------------------------------------

#if defined(__linux__) && defined(__NR_membarrier)
long membarrier(int command) noexcept { return syscall(__NR_membarrier, command, 0U, 0); }

bool registerProcessBarrier() noexcept {
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

bool issueProcessBarrier() noexcept {
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  // The registration may not have survived a fork: register again once.
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}
#else
bool registerProcessBarrier() noexcept { return false; }
bool issueProcessBarrier() noexcept { return false; }
#endif

// ---- Records, thread ends and fork() ---------------------------------------------------------

void forkPrepare() noexcept { domain.forkPrepare(); }
void forkParent() noexcept { domain.forkParent(); }
void forkChild() noexcept { domain.forkChild(QRBStdSync::thread().record); }

// Once per process, before any thread uses a slot: how leaves clear slots, and the fork
// handlers.
void setUpProcess() noexcept {
  static const bool done = [] {
    QRBStdSync::leaveModeWord.store(registerProcessBarrier() ? kPlainLeave : kFencedLeave,
                                    std::memory_order_release);
    pthread_atfork(forkPrepare, forkParent, forkChild);
    return true;
  }();
  (void)done;
}

// Gives the thread's record back when the thread ends. Deliveries after that (from other
// thread-local destructors) take counted references.
struct RecordReturn {
  ~RecordReturn() {
    QRBStdSync::flushOwnClear();
    domain.threadEnded(QRBStdSync::thread());
  }
};

// The calling thread's record, claimed now; false when the thread is ending or every record is
// taken.
bool claimRecord(QRBThreadHazards& hazards) noexcept {
  if (hazards.ended) return false;
  setUpProcess();
  if (!domain.claim(hazards)) return false;
  thread_local RecordReturn giveBack;
  (void)giveBack;
  return true;
}

}  // namespace

// ---- The atomics layer's platform part -------------------------------------------------------

__thread QRBThreadHazards QRBStdSync::threadHazards = {nullptr, 0, false};
std::atomic<int> QRBStdSync::leaveModeWord{kLeaveUndecided};

void QRBStdSync::fenceLeavesFromNowOn() noexcept {
  leaveModeWord.store(kFencedLeave, std::memory_order_seq_cst);
}

void QRBStdSync::pause(unsigned spins) noexcept {
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  std::this_thread::yield();
}

#ifndef QRB_PROTOCOL_HOOKS
bool QRBStdSync::processBarrier() noexcept { return issueProcessBarrier(); }
#endif

// ---- What a change lets go of, after every lock ----------------------------------------------

struct QRBSubscriberList::Released {
  const QRBRefCounter* receiver = nullptr;
  std::uint32_t receiverRefs = 0;
  const Table* table = nullptr;

  Released() = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    for (; receiverRefs > 0; --receiverRefs) intrusive_ptr_release(receiver);
    if (table != nullptr) releaseTable(table);
    if (domain.hasOrphans()) domain.drainOrphans();
  }

  // Destroyed in this order, after the body: stray generations, then a core reference.
  struct CoreReference {
    QRBSubscriberCore* core = nullptr;
    ~CoreReference() {
      if (core != nullptr) releaseCore(core);
    }
  } coreReference;
  QRBTables::Deferred deferred;
};

// ---- Snapshots' slow steps -------------------------------------------------------------------

void QRBSubscriberList::enterSlow(Snapshot& snapshot, QRBSubscriberCore& core,
                                  QRBHazardSlot* raced) noexcept {
  QRBThreadHazards& hazards = QRBStdSync::thread();
  if (raced != nullptr) {
    // A change came in between: let go of the announcement, and of what it may have got.
    if (Reader::abandon(*raced)) Domain::dropHanded(*raced);
  } else if (hazards.record == nullptr && claimRecord(hazards)) {
    // The thread's first delivery: try again with the record.
    const std::uintptr_t seen = core.published.generation.load(std::memory_order_acquire);
    if (seen == 0) return;
    QRBHazardSlot& slot = *Reader::nextSlot(hazards);
    if ((seen & kLockedBit) == 0) {
      if (Reader::announce(core.published, seen, slot, hazards)) {
        snapshot.hold(reinterpret_cast<const Table*>(seen), &slot, &hazards);
        return;
      }
      if (Reader::abandon(slot)) Domain::dropHanded(slot);
    }
  }
  if (const std::uintptr_t table = domain.enterCounted(core.published)) {
    snapshot.hold(reinterpret_cast<const Table*>(table), nullptr, nullptr);
  }
}

void QRBSubscriberList::dropHanded(QRBHazardSlot& slot) noexcept { Domain::dropHanded(slot); }

void QRBSubscriberList::releaseCounted(const QRBSubscriberTable* table) noexcept {
  releaseTable(table);
}

bool QRBSubscriberList::goneAfterRelease(Snapshot& snapshot) noexcept {
  const Table* const held = snapshot.shown.table;
  snapshot.shown = View{};
  // The generation's release may destroy the dispatcher; its core answers afterwards.
  QRBSubscriberCore* const core = held->core;
  retainCore(core);
  if (snapshot.slot != nullptr) {
    Domain::dropHanded(*snapshot.slot);
  } else {
    releaseTable(held);
  }
  const bool gone = core->gone.load(std::memory_order_acquire);
  releaseCore(core);
  return gone;
}

// ---- Changes ---------------------------------------------------------------------------------

QRBSubscriberList::~QRBSubscriberList() {
  QRBSubscriberCore* const c = core.load(std::memory_order_relaxed);
  if (c == nullptr) return;
  Released released;
  released.coreReference.core = c;  // the dispatcher's own reference, dropped last
  QRBStdSync::point(QRBProtocolPoint::kDestroying);
  // The lock waits for a scoped subscription that another thread is ending right now.
  const std::uintptr_t current = domain.lock(c->published);
  c->gone.store(true, std::memory_order_release);
  if (current != 0) {
    domain.withdrawLocked(c->published, current, released.deferred);
    released.table = reinterpret_cast<const Table*>(current);
  }
  domain.unlock(c->published, 0);
}

QRBSubscriberCore& QRBSubscriberList::coreForChange() {
  QRBSubscriberCore* existing = core.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  auto* made = new QRBSubscriberCore;
  if (core.compare_exchange_strong(existing, made, std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *made;
  }
  delete made;  // another thread's first subscription came first
  return *existing;
}

std::uint64_t QRBSubscriberList::add(void* receiver, const QRBRefCounter* counted, int priority,
                                     bool scoped) {
  Released released;
  QRBSubscriberCore& c = coreForChange();
  const std::uintptr_t current = domain.lock(c.published);
  Table* const table = reinterpret_cast<Table*>(current);
  const QRBEntry entry{receiver, counted, scoped ? c.nextSerial : 0, priority};
  Table* next = table;
  try {
    if (table == nullptr) {
      next = newTable(roomFor(1), &c, true);
      insertInPlace(next, entry);
    } else if (fitsInPlace(*table) && !domain.withdrawLocked(c.published, current, released.deferred)) {
      insertInPlace(table, entry);
    } else {
      // Full, holding entries removed in place, or read by deliveries: a new generation, made
      // before anything changes.
      next = copyTable(*table, kNothing, &entry, true);
      domain.withdrawLocked(c.published, current, released.deferred);
      released.table = table;
    }
  } catch (...) {
    domain.unlock(c.published, current);
    throw;
  }
  if (scoped) {
    ++c.nextSerial;
    retainCore(&c);  // the subscription's
  }
  domain.unlock(c.published, reinterpret_cast<std::uintptr_t>(next));
  return entry.serial;
}

int QRBSubscriberList::subscribe(void* receiver, const QRBRefCounter* counted, int priority) {
  if (receiver == nullptr) return -1;
  add(receiver, counted, priority, false);
  return 0;
}

QRBSubscription QRBSubscriberList::subscribeScoped(void* receiver, const QRBRefCounter* counted,
                                                   int priority) {
  if (receiver == nullptr) return QRBSubscription();
  const std::uint64_t serial = add(receiver, counted, priority, true);
  return QRBSubscription(core.load(std::memory_order_relaxed), receiver, serial);
}

// Never allocates memory it cannot do without: a copy is tried without throwing, and if there
// is no memory for it while deliveries hold the generation, the entries are stamped instead.
// Returns what to publish.
std::uintptr_t QRBSubscriberList::removeLocked(QRBPublished& published, std::uintptr_t current,
                                               const void* receiver, std::uint64_t serial,
                                               Released& released) noexcept {
  Table* const table = reinterpret_cast<Table*>(current);
  if (table == nullptr) return 0;
  const QRBEntryMatch match{receiver, serial};
  const QRBEntryCount count = countEntries(*table, match);
  if (count.matched == 0) return current;
  if (count.matched == count.live) {
    domain.withdrawLocked(published, current, released.deferred);
    released.table = table;
    return 0;
  }
  const bool stamped = table->version.load(std::memory_order_relaxed) != 0;
  if (stamped) {
    // A copy also sheds the entries stamped earlier, releasing their receivers.
    if (Table* copy = copyTable(*table, match, nullptr, false)) {
      domain.withdrawLocked(published, current, released.deferred);
      released.table = table;
      return reinterpret_cast<std::uintptr_t>(copy);
    }
  }
  if (!domain.withdrawLocked(published, current, released.deferred)) {
    eraseInPlace(table, match, count, released.receiver, released.receiverRefs);
    return current;
  }
  if (!stamped) {
    if (Table* copy = copyTable(*table, match, nullptr, false)) {
      released.table = table;
      return reinterpret_cast<std::uintptr_t>(copy);
    }
  }
  stamp(table, match);
  return current;
}

int QRBSubscriberList::unsubscribe(const void* receiver) noexcept {
  QRBSubscriberCore* const c = core.load(std::memory_order_acquire);
  if (c == nullptr) return 0;
  Released released;
  const std::uintptr_t current = domain.lock(c->published);
  domain.unlock(c->published, removeLocked(c->published, current, receiver, 0, released));
  return 0;
}

void QRBSubscriberList::unsubscribeAll() noexcept {
  QRBSubscriberCore* const c = core.load(std::memory_order_acquire);
  if (c == nullptr) return;
  Released released;
  const std::uintptr_t current = domain.lock(c->published);
  if (current != 0) {
    domain.withdrawLocked(c->published, current, released.deferred);
    released.table = reinterpret_cast<const Table*>(current);
  }
  domain.unlock(c->published, 0);
}

void QRBSubscriberList::endSubscription(QRBSubscriberCore* core, const void* receiver,
                                        std::uint64_t serial) noexcept {
  // The core outlives the dispatcher, so its lock may be taken whether or not the dispatcher
  // still exists; a receiver released here may destroy the dispatcher, after the lock.
  Released released;
  released.coreReference.core = core;  // the subscription's reference, dropped last
  const std::uintptr_t current = domain.lock(core->published);
  const bool gone = core->gone.load(std::memory_order_relaxed);
  domain.unlock(core->published,
                gone ? current : removeLocked(core->published, current, receiver, serial, released));
}

bool QRBSubscriberList::holdsSubscription(QRBSubscriberCore* core, const void* receiver,
                                          std::uint64_t serial) noexcept {
  const std::uintptr_t current = domain.lock(core->published);
  const bool held = !core->gone.load(std::memory_order_relaxed) && current != 0 &&
                    holds(*reinterpret_cast<const Table*>(current), QRBEntryMatch{receiver, serial});
  domain.unlock(core->published, current);
  return held;
}

#ifdef QRB_PROTOCOL_HOOKS
// ---- The protocol tests' build ---------------------------------------------------------------
//
// A plain leave's store is held back until the leaving thread's next locked instruction, or
// until any thread's process-wide barrier, which is the latest a processor may make it visible.
// Each thread holds back at most one store; the entries belong to threads for the process's
// life.

std::atomic<QRBStdSync::Hook> QRBStdSync::hook{nullptr};

namespace {

struct HeldClear {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  QRBStdSync::Word* slot = nullptr;  // under busy

  void flush() noexcept {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
    if (slot != nullptr) slot->store(0, std::memory_order_release);
    slot = nullptr;
    busy.clear(std::memory_order_release);
  }
};

constexpr int kHeldClears = 1024;
HeldClear heldClears[kHeldClears];
std::atomic<int> heldClearsUsed{0};
thread_local int ownHeldClear = -1;

}  // namespace

void QRBStdSync::flushOwnClear() noexcept {
  if (ownHeldClear >= 0) heldClears[ownHeldClear].flush();
}

void QRBStdSync::plainClear(Word& slot) noexcept {
  flushOwnClear();
  if (ownHeldClear < 0) ownHeldClear = heldClearsUsed.fetch_add(1, std::memory_order_relaxed);
  if (ownHeldClear >= kHeldClears) {
    slot.store(0, std::memory_order_release);  // more threads than this build holds back for
    return;
  }
  HeldClear& held = heldClears[ownHeldClear];
  while (held.busy.test_and_set(std::memory_order_acquire)) {
  }
  held.slot = &slot;
  held.busy.clear(std::memory_order_release);
}

bool QRBStdSync::processBarrier() noexcept {
  const bool issued = issueProcessBarrier();
  if (issued) {
    const int used = std::min(heldClearsUsed.load(std::memory_order_acquire), kHeldClears);
    for (int i = 0; i < used; ++i) heldClears[i].flush();
  }
  point(QRBProtocolPoint::kBarrier);
  return issued;
}
#endif

}  // namespace Details
}  // namespace QRB
