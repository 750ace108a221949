// The snapshot protocol under a model checker of the C++ memory model (Relacy): the reading
// steps of QRBHazardSlots.h and the changing side of QRBHazardProtocol.h, compiled here over the
// checker's atomics instead of std::atomic, with a dispatcher around them that does what
// QRBSubscriberList does with them. The checker runs every test many times under schedules and
// memory-order outcomes of its choosing and reports a data race on a generation's contents, a
// touch of a freed generation, or a generation never freed.
//
//   qrb_hazard_model plain|fenced [announce|recheck|readHanded|takeLock|claim|fencedClear|
//                                  noteAnnouncement|takeAnnouncements]
//
// Without a second argument every scenario must pass in that leave mode. With one, that access
// is weakened (the announcing and the fenced leave's exchanges to release stores, the re-check
// and the lock to acquire, the read of `handed`, the record claim and both sides of the note of
// announcements to relaxed) and the checker must find the fault; the program then exits 0 and
// says how it showed.
//
// What the dispatcher below does, and where the library does it:
//   Reader::enter   the Snapshot constructor (QRBSubscriberList.h) and enterSlow
//   Reader::exit    Snapshot::end
//   change()        add / removeLocked (QRBSubscriberList.cpp): an edit in place when nobody
//                   else holds the generation, else a copy, released after the lock
//   destroy()       ~QRBSubscriberList
// A generation's contents are one plain variable, written by an edit in place and read by every
// delivery: a delivery that reads it while a change edits it is a data race.
//
// The process-wide barrier: membarrier makes every running thread of the process execute a
// full barrier somewhere between the call and its return. Here a barrier is a request that
// every other thread answers at its next protocol point (and a thread that has ended, or waits
// for a mutex, answers at once): the answer is a release and the wait an acquire, so what the
// thread did before the point is visible to the changer afterwards, and what the changer did
// before the request is visible to the thread after the point. The plain leave's store and the
// read of `handed` that follows it have such points before, between and after them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "QRBHazardProtocol.h"
#include "QRBLibCore/QRBHazardSlots.h"

// Last (see there).
#include "QRBModelChecker.h"

namespace {

using QRB::Details::kFencedLeave;
using QRB::Details::kPlainLeave;
using QRB::Details::QRBProtocolPoint;
using QRBModel::check;
using QRBModel::CheckedAtomic;

// The accesses the protocol's correctness rests on, each of which a run may weaken.
enum class Weakened {
  kNone,
  kAnnounce,
  kRecheck,
  kReadHanded,
  kTakeLock,
  kClaim,
  kFencedClear,
  kNoteAnnouncement,
  kTakeAnnouncements,
};

struct Run {
  int leaveMode = kPlainLeave;
  Weakened weakened = Weakened::kNone;
} run;

constexpr unsigned kThreads = 3;
constexpr std::uint32_t kModelRecords = 3;

struct ModelSync;
struct World;
World& world();

// ---- The checker's atomics layer ----------------------------------------------------------

// A mutex whose waiters answer barriers: a thread blocked on a mutex is not running.
class CheckedMutex {
 public:
  void lock();
  void unlock() { mutex.unlock(QRB_HERE); }

 private:
  rl::mutex mutex;
};

struct ModelSync {
  template <class T>
  using Atomic = CheckedAtomic<T>;
  using Mutex = CheckedMutex;
  using Word = CheckedAtomic<std::uintptr_t>;

  static QRB::Details::QRBThreadHazardsT<ModelSync>& thread();
  static int leaveMode();
  static void fenceLeavesFromNowOn();
  static bool processBarrier();
  static void pause(unsigned) {
    point(QRBProtocolPoint::kLockWait);
    rl::yield(1, QRB_HERE);
  }
  static void point(QRBProtocolPoint);
  static void plainClear(Word& slot) {
    QRB::Details::QRBHazardAccesses::plainClear(slot);
    point(QRBProtocolPoint::kLeaveCleared);  // a barrier may fall between store and load
  }
  static void flushOwnClear() {}

  // The library's accesses (QRBHazardAccesses), or the one this run weakens.
  using Library = QRB::Details::QRBHazardAccesses;
  static void announce(Word& slot, std::uintptr_t table) {
    if (run.weakened != Weakened::kAnnounce) return Library::announce(slot, table);
    slot.store(table, std::memory_order_release);
  }
  static std::uintptr_t recheck(const Word& published) {
    if (run.weakened != Weakened::kRecheck) return Library::recheck(published);
    return published.load(std::memory_order_acquire);
  }
  static std::uintptr_t readHanded(const Word& handed) {
    if (run.weakened != Weakened::kReadHanded) return Library::readHanded(handed);
    return handed.load(std::memory_order_relaxed);
  }
  static bool takeLock(Word& published, std::uintptr_t& seen, std::uintptr_t locked) {
    if (run.weakened != Weakened::kTakeLock) return Library::takeLock(published, seen, locked);
    return published.compare_exchange_weak(seen, locked, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  static void claim(Atomic<std::uint64_t>& word, std::uint64_t bit) {
    if (run.weakened != Weakened::kClaim) return Library::claim(word, bit);
    word.fetch_or(bit, std::memory_order_relaxed);
  }
  static void fencedClear(Word& slot) {
    if (run.weakened != Weakened::kFencedClear) return Library::fencedClear(slot);
    slot.store(0, std::memory_order_release);
  }
  static void noteAnnouncement(Atomic<std::uint32_t>& announced) {
    if (run.weakened != Weakened::kNoteAnnouncement) return Library::noteAnnouncement(announced);
    if (announced.load(std::memory_order_relaxed) == 0) {
      announced.store(1, std::memory_order_relaxed);
    }
  }
  static bool takeAnnouncements(Atomic<std::uint32_t>& announced) {
    if (run.weakened != Weakened::kTakeAnnouncements) {
      return Library::takeAnnouncements(announced);
    }
    if (announced.load(std::memory_order_relaxed) == 0) return false;
    announced.store(0, std::memory_order_relaxed);
    return true;
  }
};

// ---- Generations ----------------------------------------------------------------------------

int& liveGenerations();

// A table generation: its reference count and its contents.
struct Generation {
  explicit Generation(int contents_) : contents(contents_) { ++liveGenerations(); }
  ~Generation() { --liveGenerations(); }
  CheckedAtomic<std::int32_t> refs{1};
  rl::var<int> contents;
  Generation* nextDropped = nullptr;
};

Generation* generation(std::uintptr_t address) { return reinterpret_cast<Generation*>(address); }

struct Generations {
  static void retain(std::uintptr_t table) {
    generation(table)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(std::uintptr_t table) {
    if (generation(table)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete generation(table);
    }
  }
  static bool heldByOthers(std::uintptr_t table) {
    return generation(table)->refs.load(std::memory_order_acquire) != 1;
  }
  class Deferred {
   public:
    Deferred() = default;
    ~Deferred() {
      while (Generation* g = dead) {
        dead = g->nextDropped;
        delete g;
      }
    }
    void drop(std::uintptr_t table) {
      Generation* const g = generation(table);
      if (g->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      g->nextDropped = dead;
      dead = g;
    }

   private:
    Deferred(const Deferred&);  // not copied (the `delete` of "= delete" is the checker's macro)
    Generation* dead = nullptr;
  };
};

using Domain = QRB::Details::QRBHazardDomain<ModelSync, Generations, kModelRecords>;
using Reader = QRB::Details::QRBHazardReader<ModelSync>;
using Slot = QRB::Details::QRBHazardSlotT<ModelSync>;
using Thread = QRB::Details::QRBThreadHazardsT<ModelSync>;

// ---- The world of one run: the records, the threads, the barrier ----------------------------

struct World {
  Domain domain;
  Thread threads[kThreads] = {};
  CheckedAtomic<int> leaveMode{kPlainLeave};
  CheckedAtomic<int> barrierRequests{0};
  CheckedAtomic<int> answered[kThreads];
  CheckedAtomic<bool> notRunning[kThreads];  // ended, or waiting for a mutex
  int generations = 0;                       // alive (the checker runs one thread at a time)
};

World* current = nullptr;
World& world() { return *current; }
int& liveGenerations() { return world().generations; }

unsigned self() { return rl::thread_index(); }

Thread& ModelSync::thread() { return world().threads[self()]; }
int ModelSync::leaveMode() { return world().leaveMode.load(std::memory_order_relaxed); }
void ModelSync::fenceLeavesFromNowOn() {
  world().leaveMode.store(kFencedLeave, std::memory_order_seq_cst);
}

// Every protocol point is a place where this thread may answer a barrier.
void ModelSync::point(QRBProtocolPoint) {
  const int requested = world().barrierRequests.load(std::memory_order_acquire);
  if (requested > world().answered[self()].load(std::memory_order_relaxed)) {
    world().answered[self()].store(requested, std::memory_order_release);
  }
}

bool ModelSync::processBarrier() {
  const int request = world().barrierRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
  for (unsigned other = 0; other < kThreads; ++other) {
    if (other == self()) continue;
    while (world().answered[other].load(std::memory_order_acquire) < request &&
           !world().notRunning[other].load(std::memory_order_acquire)) {
      rl::yield(1, QRB_HERE);
    }
  }
  return true;
}

void CheckedMutex::lock() {
  ModelSync::point(QRBProtocolPoint::kLockWait);
  world().notRunning[self()].store(true, std::memory_order_release);
  mutex.lock(QRB_HERE);
  world().notRunning[self()].store(false, std::memory_order_relaxed);
}

// ---- A dispatcher over the protocol ---------------------------------------------------------

class Dispatcher {
 public:
  // What one delivery holds.
  struct Held {
    std::uintptr_t table = 0;
    Slot* slot = nullptr;  // null for a counted hold
  };

  explicit Dispatcher(int contents) {
    word.generation.store(reinterpret_cast<std::uintptr_t>(new Generation(contents)),
                          std::memory_order_relaxed);
  }

  Held enter() {
    Held held;
    const std::uintptr_t seen = word.generation.load(std::memory_order_acquire);
    if (seen == 0) return held;
    Thread& thread = ModelSync::thread();
    if (thread.record == nullptr && !thread.ended) world().domain.claim(thread);
    if ((seen & QRB::Details::kLockedBit) == 0) {
      if (Slot* slot = Reader::nextSlot(thread)) {
        if (Reader::announce(word, seen, *slot, thread)) {
          held.table = seen;
          held.slot = slot;
          return held;
        }
        if (Reader::abandon(*slot)) Domain::dropHanded(*slot);
      }
    }
    held.table = world().domain.enterCounted(word);
    return held;
  }

  void exit(Held& held) {
    if (held.table == 0) return;
    if (held.slot == nullptr) {
      Generations::release(held.table);
    } else if (Reader::leave(*held.slot, ModelSync::thread())) {
      Domain::dropHanded(*held.slot);
    }
    held = Held();
  }

  // A delivery: reads the generation's contents, which must be one that was published.
  int deliver() {
    Held held = enter();
    const int seen = held.table != 0 ? generation(held.table)->contents(QRB_HERE) : 0;
    exit(held);
    return seen;
  }

  // A change: in place when nobody else holds the generation, else into a copy.
  void change(int contents) {
    Generations::Deferred deferred;
    const std::uintptr_t old = world().domain.lock(word);
    std::uintptr_t next = old;
    std::uintptr_t released = 0;
    if (old == 0) {
      next = reinterpret_cast<std::uintptr_t>(new Generation(contents));
    } else if (!world().domain.withdrawLocked(word, old, deferred)) {
      generation(old)->contents(QRB_HERE) = contents;
    } else {
      next = reinterpret_cast<std::uintptr_t>(new Generation(contents));
      released = old;
    }
    world().domain.unlock(word, next);
    if (released != 0) Generations::release(released);
  }

  std::uintptr_t published() const { return word.generation.load(std::memory_order_relaxed); }

  // unsubscribeAll, and the destructor.
  void empty() {
    Generations::Deferred deferred;
    const std::uintptr_t old = world().domain.lock(word);
    if (old != 0) world().domain.withdrawLocked(word, old, deferred);
    world().domain.unlock(word, 0);
    if (old != 0) Generations::release(old);
  }

 private:
  QRB::Details::QRBPublishedT<ModelSync> word;
};

// ---- Scenarios ------------------------------------------------------------------------------

// Thread 0 changes the table; threads 1 and 2 deliver. A delivery sees the contents of the
// first or of a later generation, never torn ones (a race) or freed ones; everything is freed
// in the end.
template <class Derived>
struct Scenario : rl::test_suite<Derived, kThreads> {
  World here;
  Dispatcher* dispatcher = nullptr;

  void before() {
    current = &here;
    here.leaveMode.store(run.leaveMode, std::memory_order_relaxed);
    dispatcher = new Dispatcher(1);
  }
  // Once every delivery has ended, only the published generation is left: every reference a
  // change handed over was taken, by the delivery or back by the change. Then the threads give
  // their records back (what the library does when they end) and the dispatcher goes.
  void after() {
    RL_ASSERT(liveGenerations() == (dispatcher->published() != 0 ? 1 : 0));
    for (Thread& thread : here.threads) here.domain.threadEnded(thread);
    dispatcher->empty();
    delete dispatcher;
  }
  // A thread that ends before the others.
  void endThread() {
    world().domain.threadEnded(ModelSync::thread());
    world().notRunning[self()].store(true, std::memory_order_release);
  }
  void finished() { world().notRunning[self()].store(true, std::memory_order_release); }
  // What a delivery saw: the contents of a published generation, or nothing after an empty().
  static void delivered(int seen) { RL_ASSERT(seen >= 0 && seen <= 3); }
};

// A change meets deliveries in progress and deliveries that start meanwhile.
struct ChangeDuringDeliveries : Scenario<ChangeDuringDeliveries> {
  void thread(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->change(3);
    } else {
      delivered(dispatcher->deliver());
      delivered(dispatcher->deliver());
    }
    finished();
  }
};

// A delivery inside a delivery (the nested one takes a slot of its own) while the table is
// changed and then emptied; the second reader ends its thread early.
struct NestedDeliveryAndThreadEnd : Scenario<NestedDeliveryAndThreadEnd> {
  void thread(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->empty();
    } else if (index == 1) {
      Dispatcher::Held outer = dispatcher->enter();
      delivered(dispatcher->deliver());
      if (outer.table != 0) delivered(generation(outer.table)->contents(QRB_HERE));
      dispatcher->exit(outer);
    } else {
      delivered(dispatcher->deliver());
      endThread();
      return;
    }
    finished();
  }
};

// One record left for two delivering threads: the deliveries of the one that finds none take
// counted references.
struct WithoutAFreeRecord : Scenario<WithoutAFreeRecord> {
  void before() {
    Scenario::before();
    for (Thread& taken : others) world().domain.claim(taken);
  }
  Thread others[kModelRecords - 1] = {};
  void thread(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->change(3);
    } else {
      delivered(dispatcher->deliver());
    }
    finished();
  }
};

// ---- Running --------------------------------------------------------------------------------

struct Named {
  const char* name;
  Weakened weakened;
};
const Named kWeakenings[] = {
    {"announce", Weakened::kAnnounce},       {"recheck", Weakened::kRecheck},
    {"readHanded", Weakened::kReadHanded},   {"takeLock", Weakened::kTakeLock},
    {"claim", Weakened::kClaim},             {"fencedClear", Weakened::kFencedClear},
    {"noteAnnouncement", Weakened::kNoteAnnouncement},
    {"takeAnnouncements", Weakened::kTakeAnnouncements},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 ||
      (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "fenced") != 0)) {
    std::cerr << "usage: " << argv[0] << " plain|fenced [weakened access]\n";
    return 2;
  }
  run.leaveMode = std::strcmp(argv[1], "plain") == 0 ? kPlainLeave : kFencedLeave;
  if (argc == 3) {
    bool known = false;
    for (const Named& w : kWeakenings) {
      if (std::strcmp(argv[2], w.name) == 0) {
        run.weakened = w.weakened;
        known = true;
      }
    }
    if (!known) {
      std::cerr << argv[0] << ": no access named " << argv[2] << "\n";
      return 2;
    }
  }
  const QRBModel::Scenario scenarios[] = {
      {"change during deliveries", &check<ChangeDuringDeliveries>, 600000},
      {"nested delivery, thread end", &check<NestedDeliveryAndThreadEnd>, 400000},
      {"without a free record", &check<WithoutAFreeRecord>, 200000},
  };
  return QRBModel::runScenarios(
      scenarios, argv[1] + (argc == 3 ? std::string(", weakened ") + argv[2] : std::string()),
      run.weakened != Weakened::kNone);
}
