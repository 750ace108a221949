// QRBSubscriberList: the changes a dispatcher's table goes through, on top of the protocol of
// QRBHazardProtocol.h (the argument is there) and the generation edits of
// QRBSubscriberTable.cpp; and the slow steps of a snapshot. The records the protocol runs on,
// and what it needs of the platform, are in QRBDeliveryRecords.cpp.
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

#include <new>

#include "QRBDeliveryRecords.h"
#include "QRBLibCore/QRBSubscription.h"
#include "QRBSubscriberTable.h"

namespace QRB {
namespace Details {

namespace {

QRBDeliveryDomain& domain = deliveryRecords;
using Reader = QRBHazardReader<QRBStdSync>;

// Lets go of a slot that a failed announcement left behind.
void abandon(QRBHazardRecord& record, unsigned slot) noexcept {
  if (Reader::leave(record, slot)) domain.dropHanded(record, slot);
  Reader::left(record, slot);
}

}  // namespace

// ---- What a change lets go of, after every lock ----------------------------------------------

struct QRBSubscriberList::Released {
  // First, so that it goes last: waitForDeliveries waits for a change until everything it took
  // out of its table is released. A thread's first change claims its record.
  struct UnderWay {
    UnderWay() noexcept {
      QRBThreadHazards& hazards = QRBStdSync::thread();
      if (hazards.record == nullptr) claimRecord(hazards);
      record = hazards.record;
      domain.beginChange(hazards, entry);
    }
    ~UnderWay() { domain.endChange(record, entry); }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
    QRBHazardRecord* record;
    QRBCountedHold entry;
  } underWay;
  const QRBRefCounter* receiver = nullptr;
  std::uint32_t receiverRefs = 0;
  const Table* table = nullptr;

  Released() = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    for (; receiverRefs > 0; --receiverRefs) intrusive_ptr_release(receiver);
    if (table != nullptr) releaseTable(table);
    domain.drainOrphans();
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
                                  int raced) noexcept {
  QRBThreadHazards& hazards = QRBStdSync::thread();
  QRBHazardRecord* record = hazards.record;
  if (raced >= 0) {
    abandon(*record, static_cast<unsigned>(raced));  // a change came in between
  } else if (record == nullptr && claimRecord(hazards)) {
    record = hazards.record;  // the thread's first delivery
  }
  // Again with a slot while one is free, waiting while a change holds the dispatcher.
  for (unsigned attempt = 0;; ++attempt) {
    const int free = record != nullptr ? Reader::freeSlot(*record) : -1;
    if (free < 0) break;
    const std::uintptr_t seen = core.published.generation.load(std::memory_order_acquire);
    if (seen == 0) return;
    if ((seen & kLockedBit) != 0) {
      QRBStdSync::pause(attempt);
      continue;
    }
    if (Reader::announce(core.published, seen, *record, static_cast<unsigned>(free),
                         hazards.note)) {
      snapshot.hold(reinterpret_cast<const Table*>(seen), record, free);
      return;
    }
    abandon(*record, static_cast<unsigned>(free));
  }
  if (const std::uintptr_t table = domain.holdCounted(core.published, hazards, snapshot.counted)) {
    snapshot.hold(reinterpret_cast<const Table*>(table), record, -1);
  }
}

void QRBSubscriberList::dropHanded(QRBHazardRecord& record, unsigned slot) noexcept {
  domain.dropHanded(record, slot);
}

void QRBSubscriberList::releaseCounted(Snapshot& snapshot) noexcept {
  domain.releaseCounted(snapshot.record, snapshot.counted);
}

bool QRBSubscriberList::goneAfterRelease(Snapshot& snapshot) noexcept {
  const Table* const held = snapshot.shown.table;
  snapshot.shown = View{};
  // The generation's release may destroy the dispatcher; its core answers afterwards.
  QRBSubscriberCore* const core = held->core;
  retainCore(core);
  if (snapshot.slot >= 0) {
    const unsigned slot = static_cast<unsigned>(snapshot.slot);
    domain.dropHanded(*snapshot.record, slot);
    Reader::left(*snapshot.record, slot);
  } else {
    releaseCounted(snapshot);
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

// Through a snapshot, like a delivery: a query never takes the lock.
bool QRBSubscriberList::holdsSubscription(QRBSubscriberCore* core, const void* receiver,
                                          std::uint64_t serial) noexcept {
  if (core->gone.load(std::memory_order_acquire)) return false;
  const Snapshot snapshot(core);
  const View& view = snapshot.view();
  for (std::uint32_t i = 0; i < view.count; ++i) {
    if (!view.removed(i) && view.entries[i].serial == serial && view.entries[i].receiver == receiver) {
      return true;
    }
  }
  return false;
}

}  // namespace Details
}  // namespace QRB
