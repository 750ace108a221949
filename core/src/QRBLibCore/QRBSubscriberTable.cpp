// Table generations: reference counts, and the edits a change makes in place or into a copy.
// Every edit here runs under the dispatcher's lock on a generation that either nobody else
// holds (in place) or that is only read (copy, count, stamp).
#include "QRBSubscriberTable.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace QRB {
namespace Details {

namespace {

constexpr std::uint32_t kMinCapacity = 4;

std::size_t bytesFor(std::uint32_t capacity) noexcept {
  constexpr std::size_t kPerEntry = sizeof(std::atomic<std::uint64_t>) + sizeof(QRBSubscriberEntry);
  return sizeof(Table) + std::size_t{capacity} * kPerEntry;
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

void destroyTable(Table* table) noexcept {
  const QRBSubscriberEntry* entries = table->entries();
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (entries[i].counted != nullptr) intrusive_ptr_release(entries[i].counted);
  }
  QRBSubscriberCore* const core = table->core;
  table->~Table();
  ::operator delete(table);
  releaseCore(core);
}

// Moves entries [from, size) by `by` places (+1 opens a gap at `from`, -1 closes the one before
// it). Stamps are not moved: in-place edits happen only without them.
void shift(Table* table, std::uint32_t from, int by) noexcept {
  QRBSubscriberEntry* entries = table->entries();
  std::memmove(static_cast<void*>(entries + from + by), entries + from,
               (table->size - from) * sizeof(QRBSubscriberEntry));
}

void put(Table* table, std::uint32_t i, const QRBEntry& entry) noexcept {
  table->entries()[i] = QRBSubscriberEntry{entry.receiver, entry.counted, entry.serial, entry.priority};
}

void copyEntry(const Table& from, std::uint32_t i, Table* to, std::uint32_t j) noexcept {
  to->entries()[j] = from.entries()[i];
}

std::uint32_t insertionPoint(const Table& table, std::int32_t priority) noexcept {
  const QRBSubscriberEntry* const entries = table.entries();
  return static_cast<std::uint32_t>(
      std::upper_bound(entries, entries + table.size, priority,
                       [](int p, const QRBSubscriberEntry& e) { return p < e.priority; }) -
      entries);
}

// A removed entry of a generation nobody else holds, left where it was: it keeps its priority,
// so the table stays sorted, and views skip it. The next insertion at that place reuses it.
void makeHole(Table* table, std::uint32_t i) noexcept {
  QRBSubscriberEntry& entry = table->entries()[i];
  entry.receiver = nullptr;
  entry.counted = nullptr;
  entry.serial = 0;
  ++table->holes;
}

// Drops the holes of a generation nobody else holds and that has no stamps.
void compact(Table* table) noexcept {
  QRBSubscriberEntry* const entries = table->entries();
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (entries[i].receiver != nullptr) entries[kept++] = entries[i];
  }
  table->size = kept;
  table->holes = 0;
}

// Without stamps: for a scoped subscription (a serial), its one entry (serials are never
// reused); otherwise the first entry of the receiver, and a count only when there is a second.
QRBEntryCount countUnstamped(const Table& table, const QRBEntryMatch& match) noexcept {
  QRBEntryCount count;
  count.live = table.size - table.holes;
  if (match.receiver == nullptr) return count;  // holes have no receiver
  const QRBSubscriberEntry* const entries = table.entries();
  const QRBSubscriberEntry* const end = entries + table.size;
  const auto same = [receiver = match.receiver](const QRBSubscriberEntry& e) {
    return e.receiver == receiver;
  };
  const QRBSubscriberEntry* first =
      match.serial != 0 ? std::find_if(entries, end,
                                       [serial = match.serial](const QRBSubscriberEntry& e) {
                                         return e.serial == serial;
                                       })
                        : std::find_if(entries, end, same);
  if (first == end) return count;
  count.first = static_cast<std::uint32_t>(first - entries);
  if (match.serial != 0) {
    count.matched = 1;
    return count;
  }
  const QRBSubscriberEntry* const second = std::find_if(first + 1, end, same);
  count.matched =
      second == end ? 1 : 2 + static_cast<std::uint32_t>(std::count_if(second + 1, end, same));
  return count;
}

}  // namespace

void retainCore(QRBSubscriberCore* core) noexcept {
  core->refs.fetch_add(1, std::memory_order_relaxed);
}

void releaseCore(QRBSubscriberCore* core) noexcept {
  if (core->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete core;
}

void QRBTables::retain(std::uintptr_t table) noexcept {
  reinterpret_cast<const Table*>(table)->refs.fetch_add(1, std::memory_order_relaxed);
}

void QRBTables::release(std::uintptr_t table) noexcept {
  releaseTable(reinterpret_cast<const Table*>(table));
}

bool QRBTables::heldByOthers(std::uintptr_t table) noexcept {
  return reinterpret_cast<const Table*>(table)->refs.load(std::memory_order_acquire) != 1;
}

void QRBTables::Deferred::drop(std::uintptr_t address) noexcept {
  Table* const table = reinterpret_cast<Table*>(address);
  if (table->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  table->nextDropped = dead;  // nobody else can reach it now
  dead = table;
}

void QRBTables::Deferred::takeFrom(Deferred& other) noexcept {
  while (Table* const table = other.dead) {
    other.dead = table->nextDropped;
    table->nextDropped = dead;
    dead = table;
  }
}

QRBTables::Deferred::~Deferred() {
  while (Table* const table = dead) {
    dead = table->nextDropped;
    destroyTable(table);
  }
}

std::uint32_t roomFor(std::uint32_t size) noexcept {
  return std::max(kMinCapacity, size + size / 2);
}

Table* newTable(std::uint32_t capacity, QRBSubscriberCore* core, bool mayThrow) {
  void* memory = allocate(bytesFor(capacity), mayThrow);
  if (memory == nullptr) return nullptr;
  Table* table = new (memory) Table;
  table->capacity = capacity;
  table->core = core;
  retainCore(core);
  return table;
}

void releaseTable(const Table* held) noexcept {
  if (held->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    destroyTable(const_cast<Table*>(held));
  }
}

bool isLive(const Table& table, std::uint32_t i) noexcept {
  return table.entries()[i].receiver != nullptr &&
         (table.version.load(std::memory_order_relaxed) == 0 ||
          table.removedAt()[i].load(std::memory_order_relaxed) == Table::kNotRemoved);
}

bool holds(const Table& table, const QRBEntryMatch& match) noexcept {
  for (std::uint32_t i = 0; i < table.size; ++i) {
    if (match(table, i) && isLive(table, i)) return true;
  }
  return false;
}

bool fitsInPlace(const Table& table) noexcept {
  return table.version.load(std::memory_order_relaxed) == 0 &&
         (table.size < table.capacity || table.holes != 0);
}

void insertInPlace(Table* table, const QRBEntry& entry) noexcept {
  std::uint32_t at = insertionPoint(*table, entry.priority);
  // A hole just before the insertion point has a priority no greater than the entry's and
  // follows every entry before it: the entry may take its place.
  if (at > 0 && table->entries()[at - 1].receiver == nullptr) {
    put(table, at - 1, entry);
    --table->holes;
    return;
  }
  if (table->size == table->capacity) {
    compact(table);
    at = insertionPoint(*table, entry.priority);
  }
  shift(table, at, 1);
  put(table, at, entry);
  ++table->size;
}

Table* copyTable(const Table& from, const QRBEntryMatch& skip, const QRBEntry* added,
                 bool mayThrow) {
  std::uint32_t kept = added != nullptr ? 1 : 0;
  for (std::uint32_t i = 0; i < from.size; ++i) kept += isLive(from, i) && !skip(from, i);
  Table* table = newTable(roomFor(kept), from.core, mayThrow);
  if (table == nullptr) return nullptr;
  std::uint32_t out = 0;
  std::uint32_t placed = kept;  // none
  for (std::uint32_t i = 0; i < from.size; ++i) {
    if (!isLive(from, i) || skip(from, i)) continue;
    if (added != nullptr && added->priority < from.entries()[i].priority) {
      placed = out;
      put(table, out++, *added);
      added = nullptr;
    }
    copyEntry(from, i, table, out++);
  }
  if (added != nullptr) {
    placed = out;
    put(table, out++, *added);
  }
  table->size = out;
  for (std::uint32_t i = 0; i < out; ++i) {
    if (i != placed) intrusive_ptr_add_ref(table->entries()[i].counted);
  }
  return table;
}

QRBEntryCount countEntries(const Table& table, const QRBEntryMatch& match) noexcept {
  if (table.version.load(std::memory_order_relaxed) == 0) {
    return countUnstamped(table, match);
  }
  QRBEntryCount count;
  for (std::uint32_t i = table.size; i-- > 0;) {
    if (!isLive(table, i)) continue;
    ++count.live;
    if (!match(table, i)) continue;
    ++count.matched;
    count.first = i;
  }
  return count;
}

void eraseInPlace(Table* table, const QRBEntryMatch& match, const QRBEntryCount& count,
                  const QRBRefCounter*& receiver, std::uint32_t& refs) noexcept {
  receiver = table->entries()[count.first].counted;
  for (std::uint32_t i = count.first; refs < count.matched; ++i) {
    if (!match(*table, i) || !isLive(*table, i)) continue;
    makeHole(table, i);
    ++refs;
  }
  // Holes at the end are simply dropped; too many elsewhere are squeezed out.
  while (table->size > 0 && table->entries()[table->size - 1].receiver == nullptr) {
    --table->size;
    --table->holes;
  }
  if (table->version.load(std::memory_order_relaxed) == 0 && table->holes * 4 > table->size) {
    compact(table);
  }
}

void stamp(Table* table, const QRBEntryMatch& match) noexcept {
  std::atomic<std::uint64_t>* stamps = table->removedAt();
  const std::uint64_t version = table->version.load(std::memory_order_relaxed);
  if (version == 0) {
    // Views at version 0 never read the stamps, so they can be made now.
    for (std::uint32_t i = 0; i < table->size; ++i) {
      new (&stamps[i]) std::atomic<std::uint64_t>(Table::kNotRemoved);
    }
  }
  for (std::uint32_t i = 0; i < table->size; ++i) {
    if (isLive(*table, i) && match(*table, i)) stamps[i].store(version + 1, std::memory_order_relaxed);
  }
  // Release: a view that reads the new version sees the stamps.
  table->version.store(version + 1, std::memory_order_release);
}

}  // namespace Details
}  // namespace QRB
