// QRBSubscriberList: how deliveries read a dispatcher's table without its lock, and how a
// change or the dispatcher's destruction deals with the deliveries still reading it.
//
// Readers. A delivery reads `published`; if it names a generation, the delivery announces
// that address in a free slot of its thread's hazard record (an exchange: a full barrier),
// then reads `published` again and uses the generation only if it is still there. When the
// thread's slots are all busy, or a change is editing the table, it takes a counted reference
// under the lock instead. Leaving clears the slot with a plain store and then looks whether a
// change handed it a reference meanwhile; the delivery then drops that reference, and with it,
// possibly, the generation and its receivers.
//
// Changes. Under the lock, a change sets kChanging in `published` (sequentially consistent),
// then reads every slot of every record. Announcement and re-check on one side, store and scan
// on the other: either the change sees the announcement or the delivery sees kChanging and
// backs off, so a change that finds no announcement and no counted reference may edit the
// generation in place. Otherwise it hands every delivery that announced the generation a
// counted reference (QRBHazardSlot::handed) and installs an edited copy; the old generation
// lives until the last of them lets go.
//
// Why leaving needs no barrier. A delivery that clears its slot and then reads `handed` may,
// on its processor, read `handed` before its cleared slot is visible; a change could then hand
// it a reference it never sees. So a change that handed a reference to another thread's
// delivery makes every thread of the process execute a full barrier (membarrier) and reads the
// slots again: a slot that no longer shows the generation belongs to a delivery that is gone
// (it may also have left between the change's first read of its slot and the hand-over, and
// its thread may have ended since), and the change takes its reference back; one that still
// shows it belongs to a delivery that will see `handed` when it leaves. Both take the reference
// with an exchange, so exactly one gets it. Where the process-wide barrier is not available,
// leaving is an exchange instead, which pairs with the change's sequentially consistent hand-over
// without any barrier. Handing over to this thread's own deliveries needs neither: they run below
// the change on the same stack. Hand-overs of all dispatchers are serialised by one mutex, so a
// change never meets a reference that another change is still resolving.
//
// Removal never fails. It edits in place when it may, tries its copy without throwing when it
// must copy, and with no memory for the copy stamps the entries removed in the generation the
// deliveries hold (see QRBSubscriberTable): views taken afterwards skip them, and the next
// change that makes a copy sheds them, with their references.
//
// The destructor does what a change does and then drops the dispatcher's reference: every
// delivery still reading the table, on this thread (destroying from inside one of them) or on
// others, owns a reference to it, and none of them touches the dispatcher again.
#include <algorithm>
#include <cstring>
#include <new>

#include "QRBSubscriberListInternals.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "QRBLibCore/QRBSubscription.h"

namespace QRB {
namespace Details {

namespace {

using Table = QRBSubscriberTable;
using Entry = QRBSubscriberEntry;

constexpr std::uintptr_t kChanging = 1;
constexpr std::uint32_t kMinCapacity = 4;

// ---- Anchors and tables ---------------------------------------------------------------------

void retainAnchor(QRBDispatcherAnchor* anchor) noexcept {
  anchor->refs.fetch_add(1, std::memory_order_relaxed);
}

void releaseAnchor(QRBDispatcherAnchor* anchor) noexcept {
  if (anchor->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete anchor;
}

std::size_t bytesFor(std::uint32_t capacity) noexcept {
  return sizeof(Table) +
         std::size_t{capacity} * (sizeof(Entry) + sizeof(std::atomic<std::uint64_t>));
}

// Room for `size` entries and some growth, so that a dispatcher nobody is delivering on
// subscribes in place most of the time.
std::uint32_t roomFor(std::uint32_t size) noexcept {
  return std::max(kMinCapacity, size + size / 2);
}

// The plain operator new in both cases (not the nothrow one), so that a program that replaces
// it, as the tests do, sees every allocation and the matching delete.
void* allocate(std::size_t bytes, bool mayThrow) {
  if (mayThrow) return ::operator new(bytes);
  try {
    return ::operator new(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// An empty generation; null when `mayThrow` is false and there is no memory.
Table* newTable(std::uint32_t capacity, QRBDispatcherAnchor* anchor, bool mayThrow) {
  void* memory = allocate(bytesFor(capacity), mayThrow);
  if (memory == nullptr) return nullptr;
  Table* table = new (memory) Table;
  table->capacity = capacity;
  table->anchor = anchor;
  retainAnchor(anchor);
  return table;
}

void retainTable(const Table* table) noexcept {
  table->refs.fetch_add(1, std::memory_order_relaxed);
}

// Acquire-release, as for every counted object: the last release sees every reader's reads.
void releaseTable(const Table* held) noexcept {
  if (held->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Table* table = const_cast<Table*>(held);
  for (std::uint32_t i = 0; i < table->size; ++i) {
    intrusive_ptr_release(table->entries()[i].counted);
  }
  releaseAnchor(table->anchor);
  table->~Table();
  ::operator delete(table);
}

// What a removal takes away: every entry of one receiver, or the one entry of a scoped
// subscription (serial != 0). Matches nothing for a null receiver and serial 0.
struct EntryMatch {
  const void* receiver;
  std::uint64_t serial;
  bool operator()(const Entry& entry) const noexcept {
    return serial != 0 ? entry.serial == serial : entry.receiver == receiver;
  }
};
constexpr EntryMatch kNothing{nullptr, 0};

// Into a generation nobody else holds, with room, and without removal stamps. The entry's
// reference is the caller's.
void insertInPlace(Table* table, const Entry& entry) noexcept {
  Entry* entries = table->entries();
  Entry* const end = entries + table->size;
  Entry* const at =
      std::upper_bound(entries, end, entry.priority,
                       [](int priority, const Entry& e) { return priority < e.priority; });
  std::memmove(static_cast<void*>(at + 1), at, static_cast<std::size_t>(end - at) * sizeof(Entry));
  *at = entry;
  ++table->size;
}

// A new generation: the live entries of `from` that `skip` does not match, each with a
// reference of its own, plus `added` (if not null, with the caller's reference) after the
// entries of equal priority. Null when `mayThrow` is false and there is no memory.
Table* copyTable(const Table& from, const EntryMatch& skip, const Entry* added, bool mayThrow) {
  std::uint32_t kept = added != nullptr ? 1 : 0;
  for (std::uint32_t i = 0; i < from.size; ++i) kept += from.live(i) && !skip(from.entries()[i]);
  Table* table = newTable(roomFor(kept), from.anchor, mayThrow);
  if (table == nullptr) return nullptr;
  Entry* out = table->entries();
  const Entry* placed = nullptr;
  for (std::uint32_t i = 0; i < from.size; ++i) {
    const Entry& entry = from.entries()[i];
    if (!from.live(i) || skip(entry)) continue;
    if (added != nullptr && added->priority < entry.priority) {
      placed = out;
      *out++ = *added;
      added = nullptr;
    }
    *out++ = entry;
  }
  if (added != nullptr) {
    placed = out;
    *out++ = *added;
  }
  table->size = static_cast<std::uint32_t>(out - table->entries());
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (&table->entries()[i] != placed) intrusive_ptr_add_ref(table->entries()[i].counted);
  }
  return table;
}

// What a removal would take from a table: the entries still in it, how many of them it
// matches, and where the first of those is.
struct Count {
  std::uint32_t live = 0;
  std::uint32_t matched = 0;
  std::uint32_t first = 0;
};

// Without stamps: searches (which the standard library unrolls) for the first match and for a
// second one, and counts only when there is a second.
template <class Matches>
Count countUnstamped(const Entry* entries, std::uint32_t size, Matches matches) noexcept {
  Count count;
  count.live = size;
  const Entry* const end = entries + size;
  const Entry* const first = std::find_if(entries, end, matches);
  if (first == end) return count;
  count.first = static_cast<std::uint32_t>(first - entries);
  const Entry* const second = std::find_if(first + 1, end, matches);
  count.matched =
      second == end ? 1 : 2 + static_cast<std::uint32_t>(std::count_if(second + 1, end, matches));
  return count;
}

Count countEntries(const Table& table, const EntryMatch& match) noexcept {
  const Entry* entries = table.entries();
  if (table.version.load(std::memory_order_relaxed) == 0) {
    if (match.serial != 0) {
      return countUnstamped(entries, table.size,
                            [serial = match.serial](const Entry& e) { return e.serial == serial; });
    }
    return countUnstamped(entries, table.size, [receiver = match.receiver](const Entry& e) {
      return e.receiver == receiver;
    });
  }
  Count count;
  for (std::uint32_t i = table.size; i-- > 0;) {
    if (!table.live(i)) continue;
    ++count.live;
    if (!match(entries[i])) continue;
    ++count.matched;
    count.first = i;
  }
  return count;
}

// Removes the matching live entries, the first of them at `count.first`, from a generation
// nobody else holds; their references (all to one receiver) are counted into `refs`, for the
// caller to drop after the lock.
void eraseInPlace(Table* table, const EntryMatch& match, const Count& count,
                  const QRBRefCounter*& receiver, std::uint32_t& refs) noexcept {
  Entry* entries = table->entries();
  std::atomic<std::uint64_t>* stamps = table->removedAt();
  const bool stamped = table->version.load(std::memory_order_relaxed) != 0;
  receiver = entries[count.first].counted;
  if (count.matched == 1 && !stamped) {
    // One entry (every scoped one, and most receivers): close the gap in one move.
    const std::uint32_t tail = table->size - count.first - 1;
    std::memmove(static_cast<void*>(entries + count.first), entries + count.first + 1,
                 tail * sizeof(Entry));
    --table->size;
    refs = 1;
    return;
  }
  std::uint32_t kept = count.first;
  for (std::uint32_t i = count.first; i < table->size; ++i) {
    if (match(entries[i]) && table->live(i)) {
      ++refs;
      continue;
    }
    entries[kept] = entries[i];
    if (stamped) {
      stamps[kept].store(stamps[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    ++kept;
  }
  table->size = kept;
}

// The removal that needs no memory, for a generation that deliveries hold: the matching
// entries are stamped with the next version, which views taken from now on skip and views
// taken before do not. Their references stay in the generation until it goes.
void stamp(Table* table, const EntryMatch& match) noexcept {
  std::atomic<std::uint64_t>* stamps = table->removedAt();
  const std::uint64_t version = table->version.load(std::memory_order_relaxed);
  if (version == 0) {
    // Views at version 0 never read the stamps, so they can be made now.
    for (std::uint32_t i = 0; i < table->size; ++i) {
      new (&stamps[i]) std::atomic<std::uint64_t>(Table::kNotRemoved);
    }
  }
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (table->live(i) && match(table->entries()[i])) {
      stamps[i].store(version + 1, std::memory_order_relaxed);
    }
  }
  // Release: a view that reads the new version sees the stamps.
  table->version.store(version + 1, std::memory_order_release);
}

// ---- Hazard records -------------------------------------------------------------------------

std::atomic<QRBHazardRecord*> records{nullptr};
std::mutex handOverMutex;

// Initial-exec: a delivery finds its record with one load instead of a call. The library needs
// a few bytes of the static TLS space that the C library keeps for this.
[[gnu::tls_model("initial-exec")]] thread_local QRBHazardRecord* threadRecord = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local bool threadExited = false;

// How deliveries clear their slot: fixed before any thread uses a slot, never changed.
enum LeaveMode : int { kUndecided, kPlainLeave, kFencedLeave };
std::atomic<int> leaveMode{kUndecided};

#if defined(__linux__) && defined(__NR_membarrier)
long membarrier(int command) noexcept { return syscall(__NR_membarrier, command, 0U, 0); }

bool registerProcessBarrier() noexcept {
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

// A full barrier on every thread of the process that is running now.
void processBarrier() noexcept {
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // The registration may not have survived a fork; the global barrier needs none (slow).
  if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return;
  }
  membarrier(MEMBARRIER_CMD_GLOBAL);
}
#else
bool registerProcessBarrier() noexcept { return false; }
void processBarrier() noexcept {}
#endif

void decideLeaveMode() noexcept {
  static const bool decided = [] {
    leaveMode.store(registerProcessBarrier() ? kPlainLeave : kFencedLeave,
                    std::memory_order_release);
    return true;
  }();
  (void)decided;
}

// Gives the thread's record back when the thread ends. Deliveries after that (from other
// thread-local destructors) take counted references.
struct RecordReturn {
  ~RecordReturn() {
    if (threadRecord != nullptr) threadRecord->claimed.store(false, std::memory_order_release);
    threadRecord = nullptr;
    threadExited = true;
  }
};

// The calling thread's record: a free one from the list, or a new one. Null when the thread
// is ending or there is no memory; the delivery then takes a counted reference.
QRBHazardRecord* claimRecord() noexcept {
  if (threadExited) return nullptr;
  decideLeaveMode();
  QRBHazardRecord* record = nullptr;
  for (QRBHazardRecord* r = records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    bool free = false;
    if (!r->claimed.load(std::memory_order_relaxed) &&
        r->claimed.compare_exchange_strong(free, true, std::memory_order_seq_cst)) {
      record = r;
      break;
    }
  }
  if (record == nullptr) {
    record = new (std::nothrow) QRBHazardRecord;
    if (record == nullptr) return nullptr;
    record->claimed.store(true, std::memory_order_relaxed);
    QRBHazardRecord* head = records.load(std::memory_order_relaxed);
    do {
      record->next = head;
    } while (!records.compare_exchange_weak(head, record, std::memory_order_seq_cst,
                                            std::memory_order_relaxed));
  }
  thread_local RecordReturn giveBack;
  (void)giveBack;
  threadRecord = record;
  return record;
}

void dropHandedOver(QRBHazardSlot& slot) noexcept {
  if (const std::uintptr_t handed = slot.handed.exchange(0, std::memory_order_acq_rel)) {
    releaseTable(reinterpret_cast<const Table*>(handed));
  }
}

void leaveSlot(QRBHazardSlot& slot) noexcept {
  if (leaveMode.load(std::memory_order_relaxed) == kPlainLeave) {
    slot.table.store(0, std::memory_order_release);
    // Only the compiler is kept from reading `handed` first; the processor may still do so,
    // which the process-wide barrier of a change that handed something over makes good.
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    slot.table.exchange(0, std::memory_order_seq_cst);
  }
  if (slot.handed.load(std::memory_order_seq_cst) != 0) dropHandedOver(slot);
}

// Which records a scan visits: for announcements, only those that threads own. A record's
// slots announce nothing while no thread owns it, and a thread claims its record (and pushes a
// new one) with a sequentially consistent operation before its first announcement, so a change
// that finds a record unclaimed, or does not find it in the list yet, knows that any delivery
// in it will see the change's kChanging. A reference handed over may outlive its thread's
// claim, though (the delivery left without seeing it and the thread ended): settling hand-overs
// visits every record.
enum class Records { kClaimed, kAll };

template <class Visit>
void forEachSlot(Records which, Visit visit) noexcept {
  for (QRBHazardRecord* r = records.load(std::memory_order_seq_cst); r != nullptr; r = r->next) {
    if (which == Records::kClaimed && !r->claimed.load(std::memory_order_seq_cst)) continue;
    for (QRBHazardSlot& slot : r->slots) visit(*r, slot);
  }
}

bool announced(std::uintptr_t address) noexcept {
  bool found = false;
  forEachSlot(Records::kClaimed, [&](QRBHazardRecord&, QRBHazardSlot& slot) {
    found = found || slot.table.load(std::memory_order_seq_cst) == address;
  });
  return found;
}

// Gives every delivery that announced `table` a counted reference of its own. The caller holds
// one, so no release here is the last.
void handOver(const Table* table) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(table);
  const std::lock_guard<std::mutex> guard(handOverMutex);
  bool toOtherThreads = false;
  forEachSlot(Records::kClaimed, [&](QRBHazardRecord& record, QRBHazardSlot& slot) {
    if (slot.table.load(std::memory_order_seq_cst) != address) return;
    // Counted before it is handed over: the delivery may drop it at once.
    retainTable(table);
    std::uintptr_t expected = 0;
    while (!slot.handed.compare_exchange_strong(expected, address, std::memory_order_seq_cst)) {
      if (expected == address) {
        releaseTable(table);  // an earlier change already gave that delivery one
        return;
      }
      // A reference to a generation this slot no longer announces: only a failed process-wide
      // barrier leaves one behind (see below), and nobody will take it. The delivery reading
      // `table` needs its own reference more than that generation needs freeing: replace it,
      // and let that generation leak.
    }
    toOtherThreads = toOtherThreads || &record != threadRecord;
  });
  if (!toOtherThreads) return;
  // Deliveries that leave with an exchange need nothing more: their exchange and load, and the
  // hand-over and the reads below, are all sequentially consistent. Should the process-wide
  // barrier fail after all, a reference may be left unclaimed: a generation leaks, nothing is
  // freed early (and the next hand-over to that slot replaces it, above).
  if (leaveMode.load(std::memory_order_acquire) == kPlainLeave) processBarrier();
  forEachSlot(Records::kAll, [&](QRBHazardRecord&, QRBHazardSlot& slot) {
    if (slot.handed.load(std::memory_order_seq_cst) != address ||
        slot.table.load(std::memory_order_seq_cst) == address) {
      return;
    }
    // That delivery has left, perhaps without seeing it.
    if (slot.handed.exchange(0, std::memory_order_acq_rel) == address) releaseTable(table);
  });
}

// Marks a subscription at work on the anchor's dispatcher, if it still exists; its destructor
// waits for endUse.
QRBSubscriberList* beginUse(QRBDispatcherAnchor* anchor) noexcept {
  const std::lock_guard<std::mutex> guard(anchor->mutex);
  if (anchor->owner != nullptr) ++anchor->busy;
  return anchor->owner;
}

void endUse(QRBDispatcherAnchor* anchor) noexcept {
  const std::lock_guard<std::mutex> guard(anchor->mutex);
  if (--anchor->busy == 0 && anchor->owner == nullptr) anchor->idle.notify_all();
}

}  // namespace

// What a change lets go of, after every lock: references to one receiver, then a generation.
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
  }
};

QRBSubscriberList::QRBSubscriberList() noexcept : published(0), anchor(nullptr) {}

QRBSubscriberList::~QRBSubscriberList() {
  if (anchor != nullptr) {
    anchor->gone.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> guard(anchor->mutex);
    anchor->owner = nullptr;
    anchor->idle.wait(guard, [this] { return anchor->busy == 0; });
  }
  // Nobody else may use the list any more, which is as good as holding its lock.
  if (Table* table = currentLocked()) {
    withdrawLocked(table);
    published.store(0, std::memory_order_relaxed);
    releaseTable(table);
  }
  if (anchor != nullptr) releaseAnchor(anchor);
}

Table* QRBSubscriberList::currentLocked() const noexcept {
  return reinterpret_cast<Table*>(published.load(std::memory_order_relaxed) & ~kChanging);
}

void QRBSubscriberList::publishLocked(Table* table) noexcept {
  published.store(reinterpret_cast<std::uintptr_t>(table), std::memory_order_release);
}

// Stops deliveries from taking the current generation and gives each one still reading it a
// counted reference. Returns whether anybody but the dispatcher holds it now; if not, the
// caller may edit it in place. The caller republishes a generation in every case.
bool QRBSubscriberList::withdrawLocked(Table* table) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(table);
  published.exchange(address | kChanging, std::memory_order_seq_cst);
  if (announced(address)) handOver(table);
  // Acquire: counted holds that were dropped finished their reads first.
  return table->refs.load(std::memory_order_acquire) != 1;
}

void QRBSubscriberList::enter(Snapshot& snapshot) const noexcept {
  const std::uintptr_t seen = published.load(std::memory_order_acquire);
  if (seen == 0) return;
  const Table* table = nullptr;
  if ((seen & kChanging) == 0) {
    QRBHazardRecord* record = threadRecord;
    if (record != nullptr || (record = claimRecord()) != nullptr) {
      for (QRBHazardSlot& slot : record->slots) {
        if (slot.table.load(std::memory_order_relaxed) != 0) continue;  // an outer delivery's
        slot.table.exchange(seen, std::memory_order_seq_cst);
        if (published.load(std::memory_order_seq_cst) == seen) {
          table = reinterpret_cast<const Table*>(seen);
          snapshot.slot = &slot;
        } else {
          leaveSlot(slot);  // a change came in between
        }
        break;
      }
    }
  }
  if (table == nullptr) {
    const QRBLockGuard guard(lock);
    table = currentLocked();
    if (table == nullptr) return;
    retainTable(table);
  }
  snapshot.table = table;
  snapshot.entries = table->entries();
  snapshot.count = table->size;
  snapshot.version = table->version.load(std::memory_order_acquire);
  snapshot.removedAt = snapshot.version != 0 ? table->removedAt() : nullptr;
}

void QRBSubscriberList::leave(Snapshot& snapshot) noexcept {
  if (snapshot.slot != nullptr) {
    leaveSlot(*snapshot.slot);
  } else {
    releaseTable(snapshot.table);
  }
}

bool QRBSubscriberList::gone(const Table* table) noexcept {
  return table->anchor->gone.load(std::memory_order_acquire);
}

std::uint64_t QRBSubscriberList::add(void* receiver, const QRBRefCounter* counted, int priority,
                                     QRBDispatcherAnchor** scoped) {
  Released released;
  const QRBLockGuard guard(lock);
  if (anchor == nullptr) anchor = new QRBDispatcherAnchor(this);
  const Entry entry{receiver, counted, scoped != nullptr ? anchor->nextSerial : 0, priority};
  Table* current = currentLocked();
  if (current == nullptr) {
    Table* table = newTable(kMinCapacity, anchor, true);
    insertInPlace(table, entry);
    publishLocked(table);
  } else if (current->version.load(std::memory_order_relaxed) == 0 &&
             current->size < current->capacity) {
    if (!withdrawLocked(current)) {
      insertInPlace(current, entry);
      publishLocked(current);
    } else {
      Table* table = nullptr;
      try {
        table = copyTable(*current, kNothing, &entry, true);
      } catch (...) {
        publishLocked(current);
        throw;
      }
      publishLocked(table);
      released.table = current;
    }
  } else {
    // Full, or holding entries removed in place: a new generation, made before anything changes.
    Table* table = copyTable(*current, kNothing, &entry, true);
    withdrawLocked(current);
    publishLocked(table);
    released.table = current;
  }
  if (scoped != nullptr) {
    ++anchor->nextSerial;
    retainAnchor(anchor);
    *scoped = anchor;
  }
  return entry.serial;
}

int QRBSubscriberList::subscribe(void* receiver, const QRBRefCounter* counted, int priority) {
  if (receiver == nullptr) return -1;
  add(receiver, counted, priority, nullptr);
  return 0;
}

QRBSubscription QRBSubscriberList::subscribeScoped(void* receiver, const QRBRefCounter* counted,
                                                   int priority) {
  if (receiver == nullptr) return QRBSubscription();
  QRBDispatcherAnchor* scoped = nullptr;
  const std::uint64_t serial = add(receiver, counted, priority, &scoped);
  return QRBSubscription(scoped, serial);
}

// Never allocates memory it cannot do without: a copy is tried without throwing, and if there
// is no memory for it while deliveries hold the generation, the entries are stamped instead.
void QRBSubscriberList::removeLocked(const void* receiver, std::uint64_t serial,
                                     Released& released) noexcept {
  Table* table = currentLocked();
  if (table == nullptr) return;
  const EntryMatch match{receiver, serial};
  const Count count = countEntries(*table, match);
  if (count.matched == 0) return;
  if (count.matched == count.live) {
    withdrawLocked(table);
    publishLocked(nullptr);
    released.table = table;
    return;
  }
  const bool stamped = table->version.load(std::memory_order_relaxed) != 0;
  if (stamped) {
    // A copy also sheds the entries stamped earlier, releasing their receivers.
    if (Table* copy = copyTable(*table, match, nullptr, false)) {
      withdrawLocked(table);
      publishLocked(copy);
      released.table = table;
      return;
    }
  }
  if (!withdrawLocked(table)) {
    eraseInPlace(table, match, count, released.receiver, released.receiverRefs);
    publishLocked(table);
    return;
  }
  if (!stamped) {
    if (Table* copy = copyTable(*table, match, nullptr, false)) {
      publishLocked(copy);
      released.table = table;
      return;
    }
  }
  stamp(table, match);
  publishLocked(table);
}

int QRBSubscriberList::unsubscribe(const void* receiver) noexcept {
  Released released;
  const QRBLockGuard guard(lock);
  removeLocked(receiver, 0, released);
  return 0;
}

void QRBSubscriberList::unsubscribeAll() noexcept {
  Released released;
  const QRBLockGuard guard(lock);
  Table* table = currentLocked();
  if (table == nullptr) return;
  withdrawLocked(table);
  publishLocked(nullptr);
  released.table = table;
}

bool QRBSubscriberList::holdsLocked(std::uint64_t serial) const noexcept {
  const Table* table = currentLocked();
  if (table == nullptr) return false;
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (table->entries()[i].serial == serial && table->live(i)) return true;
  }
  return false;
}

void QRBSubscriberList::endSubscription(QRBDispatcherAnchor* anchor,
                                        std::uint64_t serial) noexcept {
  {
    // Destroyed after endUse: a receiver released here may destroy the dispatcher.
    Released released;
    if (QRBSubscriberList* owner = beginUse(anchor)) {
      {
        const QRBLockGuard guard(owner->lock);
        owner->removeLocked(nullptr, serial, released);
      }
      endUse(anchor);
    }
  }
  releaseAnchor(anchor);
}

bool QRBSubscriberList::holdsSubscription(QRBDispatcherAnchor* anchor,
                                          std::uint64_t serial) noexcept {
  QRBSubscriberList* owner = beginUse(anchor);
  if (owner == nullptr) return false;
  bool holds = false;
  {
    const QRBLockGuard guard(owner->lock);
    holds = owner->holdsLocked(serial);
  }
  endUse(anchor);
  return holds;
}

}  // namespace Details
}  // namespace QRB
