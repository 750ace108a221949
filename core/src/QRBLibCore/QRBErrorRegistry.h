// The registry of error maps: how lookups read it without a lock, and how a removal makes sure
// that no lookup reads a map once the removal has returned. Written against an atomics layer
// `Sync`, so that the library (QRBErrors.cpp, over std::atomic) and its model checker
// (QRBErrorRegistryModel.cpp, over the checker's atomics) compile the same steps.
//
// Listing. The registry is an array of entries, each a map's address and how many times it is
// listed, with room to grow, and a count of the entries in use. A registration, under the mutex,
// writes a new entry into the first free one and then publishes the larger count (a release
// store); a map already listed only counts one listing more. A full array is replaced by a
// copy of its live entries with room for as many again, published whole (a release store). A
// lookup reads the published array, then its count (an acquire load: it pairs with the release
// stores, so the entries below the count, and the maps they name, are seen whole), and only the
// entries below that count.
//
// Removal. The last listing of a map is taken out by writing null into its entry, which lookups
// skip; then the removal waits for every lookup that may have read the address before. Each
// thread that looks codes up has a record whose number is odd while one of its lookups runs. A
// lookup makes it odd with a sequentially consistent store and then reads the published array
// with a sequentially consistent load; the removal publishes the same array again with a
// sequentially consistent store and then reads every record's number with sequentially
// consistent loads, waiting, for each odd one, until it changes. The store-buffer pattern:
// either the removal sees the lookup's odd number and waits for it, or the lookup's load of the
// array comes after the removal's store in the single order of those operations and reads it,
// and with it (release, acquire) the null entry. Weaker on either side, each could miss the
// other. A lookup ends with a release store of the next even number, which the removal's loads
// acquire: what the lookup read happens before the removal returns. Waiting until the number
// changes, not until it is even, keeps a thread that looks up again and again from holding a
// removal back.
//
// Arrays that a growth replaced stay until the next removal: once its wait is over, no lookup
// reads them (a lookup that began after the removal's store reads the current array) and it
// frees them. So the memory of the arrays is linear in the maps listed, as each replaced one is
// at most half the size of the next.
//
// Lookups without a record (a thread that is ending, one whose record could not be allocated, a
// lookup inside a lookup of the same thread) count themselves in one shared number instead, in
// the same pattern: a sequentially consistent increment, then the load of the array; the removal
// waits until the number is 0, and a release decrement ends such a lookup.
//
// Records. A thread claims a free record at its first lookup, or allocates one and pushes it on
// a list that only grows, and gives it back when it ends. The claim acquires what the previous
// owner's release of the record wrote (its last, even, number). A removal reads every record of
// the list, so its cost grows with the most threads that ever looked codes up at once, never
// with the threads that came and went. The push and the removal's read of the list's head are
// sequentially consistent too: a removal that does not see a new record reads the head before
// the push, so before the first lookup made with that record, whose load of the array then
// comes after the removal's store.
//
// Not supported: a removal from inside a lookup of the same thread (it would wait for itself;
// the registry refuses it); lookups from a signal handler.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace QRB {
namespace Details {

/// The accesses the registry's correctness rests on, as the library makes them. The atomics
/// layer calls these, and so does the model checker, which weakens one at a time; what the
/// checker passes is therefore what the library runs.
struct QRBErrorRegistryAccesses {
  // ---- A lookup ----
  template <class Word>
  static void enterLookup(Word& number, std::uint64_t odd) noexcept {
    number.store(odd, std::memory_order_seq_cst);
  }
  template <class Counter>
  static void enterCounted(Counter& lookups) noexcept {
    lookups.fetch_add(1, std::memory_order_seq_cst);
  }
  template <class Pointer>
  static auto loadArray(const Pointer& published) noexcept {
    return published.load(std::memory_order_seq_cst);
  }
  template <class Count>
  static std::size_t loadCount(const Count& count) noexcept {
    return count.load(std::memory_order_acquire);
  }
  template <class Word>
  static void leaveLookup(Word& number, std::uint64_t even) noexcept {
    number.store(even, std::memory_order_release);
  }
  template <class Counter>
  static void leaveCounted(Counter& lookups) noexcept {
    lookups.fetch_sub(1, std::memory_order_release);
  }
  // ---- A registration ----
  template <class Count>
  static void publishCount(Count& count, std::size_t value) noexcept {
    count.store(value, std::memory_order_release);
  }
  template <class Pointer, class Array>
  static void publishArray(Pointer& published, Array* array) noexcept {
    published.store(array, std::memory_order_release);
  }
  // ---- A removal ----
  template <class Pointer, class Array>
  static void publishRemoval(Pointer& published, Array* array) noexcept {
    published.store(array, std::memory_order_seq_cst);
  }
  template <class Word>
  static std::uint64_t scanRecord(const Word& number) noexcept {
    return number.load(std::memory_order_seq_cst);
  }
  template <class Counter>
  static std::size_t scanCounted(const Counter& lookups) noexcept {
    return lookups.load(std::memory_order_seq_cst);
  }
  // ---- Records ----
  template <class Flag>
  static bool claimRecord(Flag& claimed) noexcept {
    return !claimed.exchange(true, std::memory_order_acquire);
  }
  template <class Flag>
  static void giveBackRecord(Flag& claimed) noexcept {
    claimed.store(false, std::memory_order_release);
  }
  template <class Head, class Record>
  static bool pushRecord(Head& head, Record*& expected, Record* record) noexcept {
    return head.compare_exchange_weak(expected, record, std::memory_order_seq_cst,
                                      std::memory_order_relaxed);
  }
  template <class Head>
  static auto firstRecord(const Head& head) noexcept {
    return head.load(std::memory_order_acquire);
  }
  template <class Head>
  static auto scanRecords(const Head& head) noexcept {
    return head.load(std::memory_order_seq_cst);
  }
};

/// One looking-up thread's record, on a list that only grows; on a cache line of its own
/// (Sync::kRecordAlignment), as every lookup writes its number twice.
template <class Sync>
struct alignas(Sync::kRecordAlignment) QRBErrorRecordT {
  typename Sync::template Atomic<std::uint64_t> number;  ///< Odd while the owner looks up.
  typename Sync::template Atomic<bool> claimed;
  typename Sync::template Var<QRBErrorRecordT*> next;  ///< Written once, before the push.
};

/// The calling thread's view of its record.
template <class Sync>
struct QRBErrorLookupThreadT {
  QRBErrorRecordT<Sync>* record;  ///< Null until the thread's first lookup, and after it ends.
  std::uint64_t number;           ///< The record's number as this thread last wrote it.
  bool looking;                   ///< A lookup of this thread holds the record.
  bool ended;                     ///< The thread gave its record back; it takes no other.
};

/// The registry of maps of type `Map`, over the atomics layer `Sync`, which gives:
/// `Atomic<T>`; `Var<T>`, `get` and `set` (a plain variable, which the checker watches for
/// races); `Mutex`; `thread()`, the calling thread's QRBErrorLookupThreadT; `pause(spins)`, one
/// round of waiting; `allocate<T>(n)` and `release(p)` for arrays of entries, `create<T>(args...)`
/// and `destroy(p)` for single objects; `newRecord<Record>()`, a claimed record numbered 0, or
/// null; `threadStarted()`, which arranges for threadEnded at the calling thread's end;
/// `checkIndex(i, capacity)`; and the accesses of QRBErrorRegistryAccesses, under the same names.
template <class Sync, class Map>
class QRBErrorRegistryT {
 public:
  template <class T>
  using Atomic = typename Sync::template Atomic<T>;

  struct Entry {
    Atomic<const Map*> map;  ///< Null once its last listing has been removed.
    std::size_t listings;    ///< Registrations not yet removed; read and written under the mutex.
  };

  struct Array {
    Entry* entries;
    std::size_t capacity;
    Atomic<std::size_t> count;
    Array* older;  ///< The array this one replaced, until the next removal frees it.
  };

  using Record = QRBErrorRecordT<Sync>;
  using Thread = QRBErrorLookupThreadT<Sync>;

  /// `none` is an empty array (capacity 0) that the registry starts with and never frees.
  constexpr explicit QRBErrorRegistryT(Array* none) noexcept
      : published(none), none(none), records(nullptr), counted(0) {}
  QRBErrorRegistryT(const QRBErrorRegistryT&) = delete;
  QRBErrorRegistryT& operator=(const QRBErrorRegistryT&) = delete;

  /// Takes every map out at once and frees every array, once the lookups running have ended;
  /// lookups afterwards see an empty registry. Records stay (threads may still point at them).
  void clear() noexcept {
    std::lock_guard<typename Sync::Mutex> guard(mutex);
    Array* array = published.load(std::memory_order_relaxed);
    Sync::publishRemoval(published, none);
    waitForLookups();
    freeFrom(array);
  }

  /// A lookup: from construction to destruction, no map it reads is taken out.
  class Lookup {
   public:
    explicit Lookup(QRBErrorRegistryT& registry_) noexcept
        : registry(registry_), thread(Sync::thread()) {
      if (!thread.looking && (thread.record != nullptr || registry.claim(thread))) {
        thread.looking = true;
        Sync::enterLookup(thread.record->number, ++thread.number);
        counted = false;
      } else {
        Sync::enterCounted(registry.counted);
        counted = true;
      }
      array = Sync::loadArray(registry.published);
    }
    ~Lookup() {
      if (counted) {
        Sync::leaveCounted(registry.counted);
      } else {
        Sync::leaveLookup(thread.record->number, ++thread.number);
        thread.looking = false;
      }
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    /// Calls `visit` with each listed map in the order of registration until it returns
    /// true; returns whether one did.
    template <class Visit>
    bool forEach(Visit visit) const {
      const std::size_t count = Sync::loadCount(array->count);
      for (std::size_t i = 0; i < count; ++i) {
        const Map* map = at(*array, i).map.load(std::memory_order_relaxed);
        if (map != nullptr && visit(*map)) return true;
      }
      return false;
    }

   private:
    QRBErrorRegistryT& registry;
    Thread& thread;
    Array* array;
    bool counted;
  };

  /// Lists `map` once more. Throws what an allocation throws, with the registry as it was.
  void add(const Map* map) {
    std::lock_guard<typename Sync::Mutex> guard(mutex);
    // Only registrations and removals store, and they hold the mutex: relaxed loads see theirs.
    Array* array = published.load(std::memory_order_relaxed);
    const std::size_t count = array->count.load(std::memory_order_relaxed);
    std::size_t live = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Entry& entry = at(*array, i);
      const Map* listed = entry.map.load(std::memory_order_relaxed);
      if (listed == map) {
        ++entry.listings;
        return;
      }
      if (listed != nullptr) ++live;
    }
    if (count < array->capacity) {
      Entry& entry = at(*array, count);
      entry.map.store(map, std::memory_order_relaxed);
      entry.listings = 1;
      Sync::publishCount(array->count, count + 1);
      return;
    }
    // Full: the live entries and the new one into an array with room for as many again. The
    // allocations come first, so that when one fails nothing has changed.
    const std::size_t capacity = std::max<std::size_t>(2 * (live + 1), 4);
    Entry* entries = Sync::template allocate<Entry>(capacity);
    Array* grown;
    try {
      grown = Sync::template create<Array>(entries, capacity, std::size_t{0}, array);
    } catch (...) {
      Sync::release(entries);
      throw;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& entry = at(*array, i);
      const Map* listed = entry.map.load(std::memory_order_relaxed);
      if (listed == nullptr) continue;
      Entry& copy = at(*grown, kept++);
      copy.map.store(listed, std::memory_order_relaxed);
      copy.listings = entry.listings;
    }
    Entry& entry = at(*grown, kept++);
    entry.map.store(map, std::memory_order_relaxed);
    entry.listings = 1;
    grown->count.store(kept, std::memory_order_relaxed);
    Sync::publishArray(published, grown);
  }

  /// What remove returns.
  enum Removed { kRemoved, kNotListed, kInsideLookup };

  /// Takes one listing of `map` back; after the last, waits until no lookup reads it.
  Removed remove(const Map* map) noexcept {
    if (Sync::thread().looking) return kInsideLookup;
    std::lock_guard<typename Sync::Mutex> guard(mutex);
    Array* array = published.load(std::memory_order_relaxed);
    const std::size_t count = array->count.load(std::memory_order_relaxed);
    Entry* found = nullptr;
    for (std::size_t i = 0; i < count && found == nullptr; ++i) {
      Entry& entry = at(*array, i);
      if (entry.map.load(std::memory_order_relaxed) == map) found = &entry;
    }
    if (found == nullptr) return kNotListed;
    if (--found->listings > 0) return kRemoved;
    // Ordered before the lookups that follow by the removal's store of the array.
    found->map.store(nullptr, std::memory_order_relaxed);
    Sync::publishRemoval(published, array);
    waitForLookups();
    freeFrom(array->older);
    array->older = nullptr;
    return kRemoved;
  }

  // ---- Threads and fork() ----

  /// The calling thread ends: its record goes back to the list.
  void threadEnded(Thread& thread) noexcept {
    if (thread.record != nullptr) Sync::giveBackRecord(thread.record->claimed);
    thread.record = nullptr;
    thread.ended = true;
  }

  void forkPrepare() noexcept { mutex.lock(); }
  void forkParent() noexcept { mutex.unlock(); }
  /// In the child, where the calling thread is the only one and is in no lookup: every other
  /// thread's record is free and in no lookup, and no counted lookup runs.
  void forkChild(const Thread& own) noexcept {
    for (Record* r = records.load(std::memory_order_relaxed); r != nullptr;
         r = Sync::get(r->next)) {
      if (r == own.record) continue;
      const std::uint64_t number = r->number.load(std::memory_order_relaxed);
      if ((number & 1) != 0) r->number.store(number + 1, std::memory_order_relaxed);
      r->claimed.store(false, std::memory_order_relaxed);
    }
    counted.store(0, std::memory_order_relaxed);
    mutex.unlock();
  }

 private:
  static Entry& at(const Array& array, std::size_t i) noexcept {
    Sync::checkIndex(i, array.capacity);
    return array.entries[i];
  }

  // A record for `thread`: a free one of the list, or a new one. False when the thread is
  // ending or no record could be allocated; its lookups are then counted.
  bool claim(Thread& thread) noexcept {
    if (thread.ended) return false;
    Record* record = nullptr;
    for (Record* r = Sync::firstRecord(records); r != nullptr; r = Sync::get(r->next)) {
      if (!r->claimed.load(std::memory_order_relaxed) && Sync::claimRecord(r->claimed)) {
        record = r;
        break;
      }
    }
    if (record == nullptr) {
      record = Sync::template newRecord<Record>();
      if (record == nullptr) return false;
      Record* head = records.load(std::memory_order_relaxed);
      do {
        Sync::set(record->next, head);
      } while (!Sync::pushRecord(records, head, record));
    }
    if (!Sync::threadStarted()) {
      Sync::giveBackRecord(record->claimed);
      return false;
    }
    thread.record = record;
    thread.number = record->number.load(std::memory_order_relaxed);
    return true;
  }

  // Under the mutex, after the removal's store: every lookup that was running then has ended.
  void waitForLookups() noexcept {
    for (Record* r = Sync::scanRecords(records); r != nullptr; r = Sync::get(r->next)) {
      const std::uint64_t seen = Sync::scanRecord(r->number);
      if ((seen & 1) == 0) continue;
      for (unsigned spins = 0; Sync::scanRecord(r->number) == seen; ++spins) Sync::pause(spins);
    }
    for (unsigned spins = 0; Sync::scanCounted(counted) != 0; ++spins) Sync::pause(spins);
  }

  void freeFrom(Array* array) noexcept {
    while (array != nullptr && array != none) {
      Array* older = array->older;
      Sync::release(array->entries);
      Sync::destroy(array);
      array = older;
    }
  }

  Atomic<Array*> published;
  Array* const none;
  Atomic<Record*> records;
  Atomic<std::size_t> counted;  ///< Lookups without a record, running now.
  typename Sync::Mutex mutex;
};

}  // namespace Details
}  // namespace QRB
