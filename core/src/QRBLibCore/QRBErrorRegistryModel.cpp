// The error-map registry under a model checker of the C++ memory model (Relacy): the registry
// of QRBErrorRegistry.h, compiled here over the checker's atomics instead of std::atomic, with
// maps of the model's own whose contents the checker watches. The checker runs every scenario
// many times under schedules and memory-order outcomes of its choosing and reports a data race
// on a map or on the registry's entries, a read of a freed map or array, an entry written past
// its array's end, or memory never freed.
//
//   qrb_error_registry_model [weakened access]
//
// Without an argument every scenario must pass. With one, that access of
// QRBErrorRegistryAccesses is weakened (the sequentially consistent ones to acquire or
// release, the others to relaxed) and the checker must find the fault; the program then exits
// 0 and says how it showed.
//
// A map here is one plain variable, its code: the module writes it before the map is listed
// and frees the map once removeErrorMap has returned, as a module's code is unmapped after
// dlclose. A lookup reads the code of every map it walks past.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "QRBErrorRegistry.h"

// Last (see there).
#include "QRBModelChecker.h"

namespace {

using QRBModel::check;
using QRBModel::CheckedAtomic;

enum class Weakened {
  kNone,
  kEnterLookup,
  kEnterCounted,
  kLoadArray,
  kLoadCount,
  kLeaveLookup,
  kLeaveCounted,
  kPublishCount,
  kPublishArray,
  kPublishRemoval,
  kScanRecord,
  kScanCounted,
  kClaimRecord,
  kGiveBackRecord,
  kPushRecord,
  kFirstRecord,
  kScanRecords,
};

Weakened weakened = Weakened::kNone;

constexpr unsigned kThreads = 3;

// A module's error map: its one code, a plain variable.
struct ModelMap {
  explicit ModelMap(int code_) : code(code_) {}
  rl::var<int> code;
};

class CheckedMutex {
 public:
  void lock() { mutex.lock(QRB_HERE); }
  void unlock() { mutex.unlock(QRB_HERE); }

 private:
  rl::mutex mutex;
};

struct ModelSync;
using Library = QRB::Details::QRBErrorRegistryAccesses;
using Registry = QRB::Details::QRBErrorRegistryT<ModelSync, ModelMap>;
using Thread = QRB::Details::QRBErrorLookupThreadT<ModelSync>;
using Record = QRB::Details::QRBErrorRecordT<ModelSync>;

struct ModelSync {
  template <class T>
  using Atomic = CheckedAtomic<T>;
  template <class T>
  using Var = rl::var<T>;
  using Mutex = CheckedMutex;
  // The checker's allocator: no alignment beyond the ordinary one.
  static constexpr std::size_t kRecordAlignment = alignof(void*);

  template <class T>
  static T get(const rl::var<T>& var) {
    return var(QRB_HERE);
  }
  template <class T>
  static void set(rl::var<T>& var, T value) {
    var(QRB_HERE) = value;
  }
  static Thread& thread();
  static bool threadStarted() { return true; }
  static void pause(unsigned) { rl::yield(1, QRB_HERE); }
  static void checkIndex(std::size_t i, std::size_t capacity) { RL_ASSERT(i < capacity); }
  template <class T>
  static T* allocate(std::size_t n) {
    return new T[n]();
  }
  template <class T>
  static void release(T* array) {
    delete[] array;
  }
  template <class T, class... Args>
  static T* create(Args... args) {
    return new T{args...};
  }
  template <class T>
  static void destroy(T* object) {
    delete object;
  }
  template <class R>
  static R* newRecord();

  // The library's accesses, or the one this run weakens.
  template <class Word>
  static void enterLookup(Word& number, std::uint64_t odd) {
    if (weakened != Weakened::kEnterLookup) return Library::enterLookup(number, odd);
    number.store(odd, std::memory_order_release);
  }
  template <class Counter>
  static void enterCounted(Counter& lookups) {
    if (weakened != Weakened::kEnterCounted) return Library::enterCounted(lookups);
    lookups.fetch_add(1, std::memory_order_acq_rel);
  }
  template <class Pointer>
  static auto loadArray(const Pointer& published) {
    if (weakened != Weakened::kLoadArray) return Library::loadArray(published);
    return published.load(std::memory_order_acquire);
  }
  template <class Count>
  static std::size_t loadCount(const Count& count) {
    if (weakened != Weakened::kLoadCount) return Library::loadCount(count);
    return count.load(std::memory_order_relaxed);
  }
  template <class Word>
  static void leaveLookup(Word& number, std::uint64_t even) {
    if (weakened != Weakened::kLeaveLookup) return Library::leaveLookup(number, even);
    number.store(even, std::memory_order_relaxed);
  }
  template <class Counter>
  static void leaveCounted(Counter& lookups) {
    if (weakened != Weakened::kLeaveCounted) return Library::leaveCounted(lookups);
    lookups.fetch_sub(1, std::memory_order_relaxed);
  }
  template <class Count>
  static void publishCount(Count& count, std::size_t value) {
    if (weakened != Weakened::kPublishCount) return Library::publishCount(count, value);
    count.store(value, std::memory_order_relaxed);
  }
  template <class Pointer, class Array>
  static void publishArray(Pointer& published, Array* array) {
    if (weakened != Weakened::kPublishArray) return Library::publishArray(published, array);
    published.store(array, std::memory_order_relaxed);
  }
  template <class Pointer, class Array>
  static void publishRemoval(Pointer& published, Array* array) {
    if (weakened != Weakened::kPublishRemoval) return Library::publishRemoval(published, array);
    published.store(array, std::memory_order_release);
  }
  template <class Word>
  static std::uint64_t scanRecord(const Word& number) {
    if (weakened != Weakened::kScanRecord) return Library::scanRecord(number);
    return number.load(std::memory_order_acquire);
  }
  template <class Counter>
  static std::size_t scanCounted(const Counter& lookups) {
    if (weakened != Weakened::kScanCounted) return Library::scanCounted(lookups);
    return lookups.load(std::memory_order_acquire);
  }
  template <class Flag>
  static bool claimRecord(Flag& claimed) {
    if (weakened != Weakened::kClaimRecord) return Library::claimRecord(claimed);
    return !claimed.exchange(true, std::memory_order_relaxed);
  }
  template <class Flag>
  static void giveBackRecord(Flag& claimed) {
    if (weakened != Weakened::kGiveBackRecord) return Library::giveBackRecord(claimed);
    claimed.store(false, std::memory_order_relaxed);
  }
  template <class Head, class R>
  static bool pushRecord(Head& head, R*& expected, R* record) {
    if (weakened != Weakened::kPushRecord) return Library::pushRecord(head, expected, record);
    return head.compare_exchange_weak(expected, record, std::memory_order_release,
                                      std::memory_order_relaxed);
  }
  template <class Head>
  static auto firstRecord(const Head& head) {
    if (weakened != Weakened::kFirstRecord) return Library::firstRecord(head);
    return head.load(std::memory_order_relaxed);
  }
  template <class Head>
  static auto scanRecords(const Head& head) {
    if (weakened != Weakened::kScanRecords) return Library::scanRecords(head);
    return head.load(std::memory_order_acquire);
  }
};

// ---- The world of one run ------------------------------------------------------------------

constexpr int kMaxRecords = 2 * kThreads;

struct World {
  Registry::Array none{nullptr, 0, {0}, nullptr};
  Registry registry{&none};
  Thread threads[kThreads] = {};
  Record* records[kMaxRecords] = {};  // every record made, to free at the end
  int recordsMade = 0;                // (the checker runs one thread at a time)
};

World* current = nullptr;
World& world() { return *current; }

Thread& ModelSync::thread() { return world().threads[rl::thread_index()]; }

template <class R>
R* ModelSync::newRecord() {
  RL_ASSERT(world().recordsMade < kMaxRecords);
  R* record = new R{{0}, {true}, nullptr};
  world().records[world().recordsMade++] = record;
  return record;
}

// What a lookup of `code` found: the code, or 0. Reads the code of every map it walks past.
int lookUp(int code) {
  const Registry::Lookup lookup(world().registry);
  int found = 0;
  lookup.forEach([&](const ModelMap& map) {
    if (map.code(QRB_HERE) != code) return false;
    found = code;
    return true;
  });
  return found;
}

// ---- Scenarios -----------------------------------------------------------------------------

// Thread 0 is the module that lists and takes maps back; threads 1 and 2 look codes up.
template <class Derived>
struct Scenario : rl::test_suite<Derived, kThreads> {
  World here;
  ModelMap* maps[6] = {};
  int listed = 0;

  void before() { current = &here; }
  ModelMap* map(int code) { return maps[listed++] = new ModelMap(code); }
  void list(int code) { here.registry.add(map(code)); }
  // Everything the run made goes: the maps still listed, the arrays, the records.
  void after() {
    for (ModelMap*& m : maps) {
      if (m == nullptr) continue;
      here.registry.remove(m);
      delete m;
      m = nullptr;
    }
    here.registry.clear();
    for (int i = 0; i < here.recordsMade; ++i) delete here.records[i];
  }
  // The module's unload: the map taken back, then destroyed (its destructor writes it) and
  // freed.
  void unload(int index) {
    RL_ASSERT(here.registry.remove(maps[index]) == Registry::kRemoved);
    maps[index]->code(QRB_HERE) = 0;
    delete maps[index];
    maps[index] = nullptr;
  }
};

// Maps made and listed by thread 0 while lookups run, in place and into grown arrays (room for
// 4, then for 10): a lookup finds a map whole or not at all, and once thread 0 has listed a
// map, its own lookups find it.
struct ListingDuringLookups : Scenario<ListingDuringLookups> {
  void thread(unsigned index) {
    if (index == 0) {
      for (int code = 1; code <= 5; ++code) {
        list(code);
        RL_ASSERT(lookUp(code) == code);
      }
    } else {
      const int last = lookUp(5);
      const int middle = lookUp(3);
      RL_ASSERT(last == 0 || last == 5);
      RL_ASSERT(middle == 0 || middle == 3);
    }
  }
};

// A map taken back and freed while lookups walk past it, just after a growth replaced the
// array they may be reading (which the removal frees).
struct RemovalDuringLookups : Scenario<RemovalDuringLookups> {
  void before() {
    Scenario::before();
    list(1);
    list(2);  // the one taken back
    list(3);
    list(4);  // full: the next listing grows the registry
    map(5);
  }
  void thread(unsigned index) {
    if (index == 0) {
      here.registry.add(maps[4]);
      unload(1);
      RL_ASSERT(lookUp(2) == 0);
    } else {
      RL_ASSERT(lookUp(4) == 4);
      const int five = lookUp(5);
      RL_ASSERT(five == 0 || five == 5);
    }
  }
};

// Lookups without a record of their own, counted: thread 2 is ending, and thread 1 looks up
// inside its own lookup.
struct CountedLookups : Scenario<CountedLookups> {
  void before() {
    Scenario::before();
    list(1);
    list(2);
    list(3);
    here.threads[2].ended = true;
  }
  void thread(unsigned index) {
    if (index == 0) {
      unload(1);
    } else if (index == 1) {
      const Registry::Lookup outer(here.registry);
      RL_ASSERT(lookUp(3) == 3);
    } else {
      RL_ASSERT(lookUp(3) == 3);
    }
  }
};

// A thread that ends gives its record back, and the next thread to look up may claim it
// while a map is taken back.
struct RecordsPassedOn : Scenario<RecordsPassedOn> {
  void before() {
    Scenario::before();
    list(1);
    list(2);
  }
  void thread(unsigned index) {
    if (index == 0) {
      unload(0);
    } else if (index == 1) {
      RL_ASSERT(lookUp(2) == 2);
      here.registry.threadEnded(ModelSync::thread());
    } else {
      RL_ASSERT(lookUp(2) == 2);
      RL_ASSERT(lookUp(2) == 2);
    }
  }
};

// ---- Running ---------------------------------------------------------------------------------

struct Named {
  const char* name;
  Weakened access;
};
const Named kWeakenings[] = {
    {"enterLookup", Weakened::kEnterLookup},       {"enterCounted", Weakened::kEnterCounted},
    {"loadArray", Weakened::kLoadArray},           {"loadCount", Weakened::kLoadCount},
    {"leaveLookup", Weakened::kLeaveLookup},       {"leaveCounted", Weakened::kLeaveCounted},
    {"publishCount", Weakened::kPublishCount},     {"publishArray", Weakened::kPublishArray},
    {"publishRemoval", Weakened::kPublishRemoval}, {"scanRecord", Weakened::kScanRecord},
    {"scanCounted", Weakened::kScanCounted},       {"claimRecord", Weakened::kClaimRecord},
    {"giveBackRecord", Weakened::kGiveBackRecord}, {"pushRecord", Weakened::kPushRecord},
    {"firstRecord", Weakened::kFirstRecord},       {"scanRecords", Weakened::kScanRecords},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: " << argv[0] << " [weakened access]\n";
    return 2;
  }
  if (argc == 2) {
    for (const Named& w : kWeakenings) {
      if (std::strcmp(argv[1], w.name) == 0) weakened = w.access;
    }
    if (weakened == Weakened::kNone) {
      std::cerr << argv[0] << ": no access named " << argv[1] << "\n";
      return 2;
    }
  }
  const QRBModel::Scenario scenarios[] = {
      {"listing during lookups", &check<ListingDuringLookups>, 200000},
      {"removal during lookups", &check<RemovalDuringLookups>, 300000},
      {"counted lookups", &check<CountedLookups>, 200000},
      {"records passed on", &check<RecordsPassedOn>, 200000},
  };
  return QRBModel::runScenarios(
      scenarios, argc == 2 ? std::string("weakened ") + argv[1] : std::string("as built"),
      weakened != Weakened::kNone);
}
