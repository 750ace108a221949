// The snapshot protocol under a model checker of the C++ memory model (Relacy): the reading
// steps of QRBHazardSlots.h and the changing side of QRBHazardProtocol.h, compiled here over the
// checker's atomics instead of std::atomic, with a dispatcher around them that does what
// QRBSubscriberList does with them. The checker runs every test many times under schedules and
// memory-order outcomes of its choosing and reports a data race on a generation's contents, a
// touch of a freed generation, or a generation never freed.
//
//   qrb_hazard_model plain|fenced [announce|recheck|readHanded|takeLock|claim|publishBlock|
//                                  fencedClear|noteAnnouncement|takeAnnouncements]
//
// Without a second argument every scenario must pass in that leave mode. With one, that access
// is weakened (the announcing and the fenced leave's exchanges to release stores, the re-check
// and the lock to acquire, the read of `handed`, the record claim, the count of blocks and both
// sides of the note of announcements to relaxed) and the checker must find the fault; the program then exits 0 and
// says how it showed.
//
// What the dispatcher below does, and where the library does it:
//   enter()         the Snapshot constructor (QRBSubscriberList.h) and enterSlow: a free slot,
//                   tried again while a change came in between, else a counted hold through
//                   the record's step slot (or the shared record, for a thread without one)
//   exit()          Snapshot::release
//   change()        add / removeLocked (QRBSubscriberList.cpp): an edit in place when nobody
//                   else holds the generation, else a copy, released after the lock
//   empty()         unsubscribeAll and ~QRBSubscriberList
// A generation's contents are one plain variable, written by an edit in place and read by every
// delivery: a delivery that reads it while a change edits it is a data race.
//
// The three smallest scenarios (one change meets one delivery, with the dispatcher's note of
// announcements clear or already set, and in a block the delivery's thread added) are searched
// exhaustively up to two preemptions; the
// others under random schedules. Records are claimed from one block of three, except in the
// scenario in which two threads need a new block at once.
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

// Last (QRBModelChecker.h says why).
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
  kPublishBlock,
  kFencedClear,
  kNoteAnnouncement,
  kTakeAnnouncements,
};

struct Run {
  int leaveMode = kPlainLeave;
  Weakened weakened = Weakened::kNone;
} run;

constexpr unsigned kThreads = 3;
constexpr std::uint32_t kModelRecords = 3;  // the scenarios' default

struct ModelSync;
struct WorldBase;
WorldBase& world();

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
  static void publishBlock(Atomic<std::uint32_t>& blocks, std::uint32_t count) {
    if (run.weakened != Weakened::kPublishBlock) return Library::publishBlock(blocks, count);
    blocks.store(count, std::memory_order_relaxed);
  }
  static void fencedClear(Word& slot) {
    if (run.weakened != Weakened::kFencedClear) return Library::fencedClear(slot);
    slot.store(0, std::memory_order_release);
  }
  static void noteAnnouncement(Atomic<std::uint32_t>& announced, std::uint32_t mine) {
    if (run.weakened != Weakened::kNoteAnnouncement) {
      return Library::noteAnnouncement(announced, mine);
    }
    std::uint32_t seen = announced.load(std::memory_order_relaxed);
    if (seen == mine || seen == QRB::Details::kNoteMany) return;
    if (seen == 0 && announced.compare_exchange_strong(seen, mine, std::memory_order_relaxed,
                                                       std::memory_order_relaxed)) {
      return;
    }
    if (seen != mine) announced.store(QRB::Details::kNoteMany, std::memory_order_relaxed);
  }
  static std::uint32_t takeAnnouncements(Atomic<std::uint32_t>& announced) {
    if (run.weakened != Weakened::kTakeAnnouncements) {
      return Library::takeAnnouncements(announced);
    }
    if (announced.load(std::memory_order_relaxed) == 0) return 0;
    return announced.exchange(0, std::memory_order_relaxed);
  }
  // Blocks of records: freed with the world of each run, so that the checker sees no leak.
  static constexpr bool kFreesBlocks = true;
  static void* allocateBlock(std::size_t bytes, std::size_t align) {
    return std::aligned_alloc(align, (bytes + align - 1) / align * align);
  }
  static void freeBlock(void* block, std::size_t) { (std::free)(block); }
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

using Reader = QRB::Details::QRBHazardReader<ModelSync>;
using Record = QRB::Details::QRBHazardRecordT<ModelSync>;
using Thread = QRB::Details::QRBThreadHazardsT<ModelSync>;
using QRB::Details::QRBCountedHold;

// ---- The world of one run: the records, the threads, the barrier ----------------------------

struct WorldBase {
  Thread threads[kThreads] = {};
  CheckedAtomic<int> leaveMode{kPlainLeave};
  CheckedAtomic<int> barrierRequests{0};
  CheckedAtomic<int> answered[kThreads];
  CheckedAtomic<bool> notRunning[kThreads];  // ended, or waiting for a mutex
  int generations = 0;                       // alive (the checker runs one thread at a time)
};

template <std::uint32_t kBlockRecords, std::uint32_t kMaxBlocks>
struct World : WorldBase {
  using Domain = QRB::Details::QRBHazardDomain<ModelSync, Generations, kBlockRecords, kMaxBlocks>;
  Domain domain;
};

WorldBase* current = nullptr;
WorldBase& world() { return *current; }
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

template <class Domain>
class Dispatcher {
 public:
  // What one delivery holds.
  struct Held {
    std::uintptr_t table = 0;
    Record* record = nullptr;
    int slot = -1;  // -1 for a counted hold
    QRBCountedHold counted;
  };

  Dispatcher(Domain& domain_, int contents) : domain(domain_) {
    word.generation.store(reinterpret_cast<std::uintptr_t>(new Generation(contents)),
                          std::memory_order_relaxed);
  }

  // The Snapshot constructor (QRBSubscriberList.h), then enterSlow.
  void enter(Held& held) {
    held.table = 0;
    held.record = nullptr;
    held.slot = -1;
    std::uintptr_t seen = word.generation.load(std::memory_order_acquire);
    if (seen == 0) return;
    Thread& thread = ModelSync::thread();
    if (thread.record == nullptr && !thread.ended) domain.claim(thread);
    Record* const record = thread.record;
    for (unsigned attempt = 0;; ++attempt) {
      const int free = record != nullptr ? Reader::freeSlot(*record) : -1;
      if (free < 0) break;
      if (attempt > 0) seen = word.generation.load(std::memory_order_acquire);
      if (seen == 0) return;
      if ((seen & QRB::Details::kLockedBit) != 0) {
        ModelSync::pause(attempt);
        continue;
      }
      if (Reader::announce(word, seen, *record, static_cast<unsigned>(free), thread.note)) {
        held.table = seen;
        held.record = record;
        held.slot = free;
        return;
      }
      if (Reader::leave(*record, static_cast<unsigned>(free))) {
        domain.dropHanded(*record, static_cast<unsigned>(free));
      }
      Reader::left(*record, static_cast<unsigned>(free));
    }
    held.table = domain.holdCounted(word, thread, held.counted);
    held.record = record;
  }

  // Snapshot::release.
  void exit(Held& held) {
    if (held.table == 0) return;
    if (held.slot < 0) {
      domain.releaseCounted(held.record, held.counted);
    } else {
      const unsigned slot = static_cast<unsigned>(held.slot);
      if (Reader::leave(*held.record, slot)) domain.dropHanded(*held.record, slot);
      Reader::left(*held.record, slot);
    }
    held.table = 0;
  }

  // A delivery: reads the generation's contents, which must be one that was published.
  int deliver() {
    Held held;
    enter(held);
    const int seen = held.table != 0 ? generation(held.table)->contents(QRB_HERE) : 0;
    exit(held);
    return seen;
  }

  // A change: in place when nobody else holds the generation, else into a copy.
  void change(int contents) {
    Generations::Deferred deferred;
    const std::uintptr_t old = domain.lock(word);
    std::uintptr_t next = old;
    std::uintptr_t released = 0;
    if (old == 0) {
      next = reinterpret_cast<std::uintptr_t>(new Generation(contents));
    } else if (!domain.withdrawLocked(word, old, deferred)) {
      generation(old)->contents(QRB_HERE) = contents;
    } else {
      next = reinterpret_cast<std::uintptr_t>(new Generation(contents));
      released = old;
    }
    domain.unlock(word, next);
    if (released != 0) Generations::release(released);
  }

  std::uintptr_t published() const { return word.generation.load(std::memory_order_relaxed); }
  // As if a delivery had announced a generation since the last change looked.
  void noted() { notedBy(QRB::Details::kNoteMany); }
  void notedBy(std::uint32_t note) { word.announced.store(note, std::memory_order_relaxed); }

  // unsubscribeAll, and the destructor.
  void empty() {
    Generations::Deferred deferred;
    const std::uintptr_t old = domain.lock(word);
    if (old != 0) domain.withdrawLocked(word, old, deferred);
    domain.unlock(word, 0);
    if (old != 0) Generations::release(old);
  }

 private:
  Domain& domain;
  QRB::Details::QRBPublishedT<ModelSync> word;
};

// ---- Scenarios ------------------------------------------------------------------------------

// Thread 0 changes the table; threads 1 and 2 deliver. A delivery sees the contents of the
// first or of a later generation, never torn ones (a race) or freed ones; everything is freed
// in the end.
template <class Derived, std::uint32_t kBlockRecords = kModelRecords, std::uint32_t kMaxBlocks = 1>
struct Scenario : rl::test_suite<Derived, kThreads> {
  using Here = World<kBlockRecords, kMaxBlocks>;
  using Domain = typename Here::Domain;
  using Bus = Dispatcher<Domain>;
  using Held = typename Bus::Held;

  Here here;
  Bus* dispatcher = nullptr;

  void before() {
    current = &here;
    here.leaveMode.store(run.leaveMode, std::memory_order_relaxed);
    dispatcher = new Bus(here.domain, 1);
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
    here.domain.threadEnded(ModelSync::thread());
    world().notRunning[self()].store(true, std::memory_order_release);
  }
  void finished() { world().notRunning[self()].store(true, std::memory_order_release); }
  // What a delivery saw: the contents of a published generation, or nothing after an empty().
  static void delivered(int seen) { RL_ASSERT(seen >= 0 && seen <= 3); }
  static void read(const Held& held) {
    if (held.table != 0) delivered(generation(held.table)->contents(QRB_HERE));
  }
  // Thread 0 changes the table twice; the others deliver once each.
  void changesAndADelivery(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->change(3);
    } else {
      delivered(dispatcher->deliver());
    }
    finished();
  }
};

// The smallest meeting: one change, one delivery; the weakened accesses show soonest here.
struct ChangeMeetsADelivery : Scenario<ChangeMeetsADelivery> {
  void thread(unsigned index) {
    if (index == 0) dispatcher->change(2);
    if (index == 1) delivered(dispatcher->deliver());
    finished();
  }
};

// The same after an earlier delivery noted that it announced: the change reads the slots,
// and the delivery leaves the note as it is.
struct ChangeMeetsANotedDelivery : Scenario<ChangeMeetsANotedDelivery> {
  void before() {
    Scenario::before();
    dispatcher->noted();
  }
  void thread(unsigned index) {
    if (index == 0) dispatcher->change(2);
    if (index == 1) delivered(dispatcher->deliver());
    finished();
  }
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
      Held outer;
      dispatcher->enter(outer);
      delivered(dispatcher->deliver());
      read(outer);
      dispatcher->exit(outer);
    } else {
      delivered(dispatcher->deliver());
      endThread();
      return;
    }
    finished();
  }
};

// Two deliveries of one thread that end in the other order than they began (fibers), and a
// third that begins between: each keeps its own slot while the table changes.
struct DeliveriesEndingOutOfOrder : Scenario<DeliveriesEndingOutOfOrder> {
  void thread(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->change(3);
    } else if (index == 1) {
      Held first;
      Held second;
      Held third;
      dispatcher->enter(first);
      dispatcher->enter(second);
      dispatcher->exit(first);
      dispatcher->enter(third);
      read(second);
      read(third);
      dispatcher->exit(second);
      read(third);
      dispatcher->exit(third);
    }
    finished();
  }
};

// Every slot of thread 1 is in use (by deliveries outside the scenario, on other tables), so
// its deliveries take counted references through its step slot.
struct DeliveriesPastTheSlots : Scenario<DeliveriesPastTheSlots> {
  void before() {
    Scenario::before();
    Thread& full = here.threads[1];
    here.domain.claim(full);
    full.record->lanes.store(Reader::kInUse, std::memory_order_relaxed);
  }
  void after() {
    here.threads[1].record->lanes.store(0, std::memory_order_relaxed);
    Scenario::after();
  }
  void thread(unsigned index) { changesAndADelivery(index); }
};

// The one block of records has a single free record: thread 1 takes it, and thread 2 finds
// none, so its deliveries take counted references through the shared record.
struct WithoutAFreeRecord : Scenario<WithoutAFreeRecord> {
  void before() {
    Scenario::before();
    for (Thread& taken : others) here.domain.claim(taken);
  }
  Thread others[kModelRecords - 1] = {};
  void thread(unsigned index) { changesAndADelivery(index); }
};

// The first block of two records is taken: threads 1 and 2 both need a new block, allocate one
// each, and one of them is linked; both take a record of it. An earlier delivery noted, so
// theirs do not: what makes the new block visible to a change is the count of blocks alone.
struct RecordsOfANewBlock : Scenario<RecordsOfANewBlock, 2, 2> {
  void before() {
    Scenario::before();
    for (Thread& taken : others) here.domain.claim(taken);
    dispatcher->noted();
  }
  Thread others[2] = {};
  void thread(unsigned index) { changesAndADelivery(index); }
};

// A delivery that finds the note naming another thread's record, and says "many", while a
// change takes the note, followed by a second change: what the first change took must not lose
// what the delivery noted, or the second would edit the generation under it.
struct TwoChangesMeetANoteOfAnotherRecord : Scenario<TwoChangesMeetANoteOfAnotherRecord> {
  void before() {
    Scenario::before();
    here.domain.claim(other);  // record 0, whose note the dispatcher holds
    dispatcher->notedBy(other.note);
  }
  Thread other = {};
  void thread(unsigned index) {
    if (index == 0) {
      dispatcher->change(2);
      dispatcher->change(3);
    }
    if (index == 1) delivered(dispatcher->deliver());
    finished();
  }
};

// The smallest meeting once more, with the delivery's record in a block it had to add (blocks
// of one record, the first taken), after an earlier delivery noted: only the count of blocks
// shows the change the new block.
struct ChangeMeetsADeliveryOfANewBlock : Scenario<ChangeMeetsADeliveryOfANewBlock, 1, 2> {
  void before() {
    Scenario::before();
    here.domain.claim(other);
    dispatcher->noted();
  }
  Thread other = {};
  void thread(unsigned index) {
    if (index == 0) dispatcher->change(2);
    if (index == 1) delivered(dispatcher->deliver());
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
    {"claim", Weakened::kClaim},             {"publishBlock", Weakened::kPublishBlock},
    {"fencedClear", Weakened::kFencedClear},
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
      {"a change meets a delivery", &check<ChangeMeetsADelivery>, 0, 2},
      {"a change meets a noted delivery", &check<ChangeMeetsANotedDelivery>, 0, 2},
      {"a change meets a delivery of a new block", &check<ChangeMeetsADeliveryOfANewBlock>, 0, 2},
      {"two changes meet a note of another record", &check<TwoChangesMeetANoteOfAnotherRecord>,
       0, 2},
      {"change during deliveries", &check<ChangeDuringDeliveries>, 400000},
      {"nested delivery, thread end", &check<NestedDeliveryAndThreadEnd>, 300000},
      {"deliveries ending out of order", &check<DeliveriesEndingOutOfOrder>, 200000},
      {"deliveries past the slots", &check<DeliveriesPastTheSlots>, 200000},
      {"without a free record", &check<WithoutAFreeRecord>, 150000},
      {"records of a new block", &check<RecordsOfANewBlock>, 150000},
  };
  return QRBModel::runScenarios(
      scenarios, argv[1] + (argc == 3 ? std::string(", weakened ") + argv[2] : std::string()),
      run.weakened != Weakened::kNone);
}
