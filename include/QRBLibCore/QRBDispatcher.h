// QRBDispatcher<T>: synchronous, priority-ordered delivery of records of type
// T to subscribed receivers.
//
//   QRB::QRBDispatcher<Record> dispatcher;
//   dispatcher.subscribe(receiver, 10);     // lower priority values run first
//   dispatcher.handleEvent(record);         // on the caller's thread
//
// Order: ascending priority; entries of equal priority in subscription order.
// A receiver subscribed twice is called twice; unsubscribe removes all of its
// entries.
//
// Thread safety and re-entrancy (the contract every user relies on):
//   - The dispatcher's own lock guards only its table. Every delivery works on
//     a snapshot of the table taken at its start and holds no lock while any
//     receiver runs.
//   - A receiver may therefore subscribe, unsubscribe, unsubscribeAll or
//     getSubscribers on the same dispatcher from inside handleEvent. Such a
//     change affects later deliveries only: a receiver removed meanwhile still
//     gets the current record if it was in the snapshot, one added meanwhile
//     does not.
//   - Deliveries on several threads overlap, each with its own snapshot, and
//     may call one receiver concurrently: receivers guard their own state.
//   - A snapshot keeps its receivers alive until the delivery ends; the
//     delivering thread may then release the last reference and destroy them.
//   - unsubscribeAll releases the table's references under the lock (a
//     receiver held only there is destroyed inside it; one that a delivery in
//     progress still holds goes when that delivery ends); unsubscribe never
//     destroys a receiver under the lock (the caller's argument still holds it).
//   - The destructor takes no lock: nobody may use a dispatcher once its
//     destruction has begun, and that includes destroying it from inside one
//     of its own deliveries.
//
// How a snapshot is shared: the table is an immutable generation with a
// reference count, and deliveries share it instead of copying it. A delivery
// announces the generation it reads in one of the dispatcher's hazard slots
// (no lock, and no write to memory that other delivering threads write), or,
// when every slot is taken (more concurrent or nested deliveries than slots),
// takes one counted reference under the lock. A change edits the table in
// place when no delivery holds it, and otherwise installs an edited copy; the
// deliveries holding the old generation keep it, and its receivers, until they
// end. A delivery therefore allocates nothing, and deliveries on several
// threads do not slow each other down.
//
// Failures: subscribe and unsubscribe return 0 (unsubscribing an absent
// receiver is not an error). subscribe with an empty handle is refused with -1
// and changes nothing, so a delivery never calls through an empty handle. An
// exception from a receiver stops that record's delivery and reaches the
// publisher. Out of memory reaches the caller as std::bad_alloc and leaves the
// table as it was; it can happen in subscribe, in getSubscribers, and in
// unsubscribe while a delivery holds the table (which must then be copied),
// never in a delivery or in unsubscribeAll. The lock is released on every such
// path.
//
// Not supported: using the dispatcher polymorphically (it has no virtual
// functions); records are passed by const reference and never copied.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBLock.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

namespace Details {

// One generation of a dispatcher's table: entries sorted by priority, equal
// priorities in subscription order, each owning one reference to its receiver.
// Deliveries read it through shared references; it is edited only by the
// dispatcher that owns it, under its lock, while nobody else holds it.
template <class Receiver>
class QRBSubscriberTable {
 public:
  struct Entry {
    int priority;
    Receiver* receiver;
    const QRBRefCounter* counted;  // the same object, for its reference count
  };

  QRBSubscriberTable() = default;
  // A copy holding its own references, without the entries of `without`
  // (nullptr keeps them all), with room for one more entry.
  QRBSubscriberTable(const QRBSubscriberTable& other, const Receiver* without) {
    entries.reserve(other.entries.size() + 1);
    for (const Entry& entry : other.entries) {
      if (entry.receiver != without) entries.push_back(entry);
    }
    for (const Entry& entry : entries) intrusive_ptr_add_ref(entry.counted);
  }
  ~QRBSubscriberTable() {
    for (const Entry& entry : entries) intrusive_ptr_release(entry.counted);
  }
  QRBSubscriberTable(const QRBSubscriberTable&) = delete;
  QRBSubscriberTable& operator=(const QRBSubscriberTable&) = delete;

  const Entry* begin() const noexcept { return entries.data(); }
  const Entry* end() const noexcept { return entries.data() + entries.size(); }

  bool contains(const Receiver* receiver) const noexcept {
    return std::any_of(entries.begin(), entries.end(),
                       [receiver](const Entry& entry) { return entry.receiver == receiver; });
  }

  // After every entry of equal priority. Takes over the handle's reference only
  // on success; a failed allocation changes nothing.
  void insert(int priority, boost::intrusive_ptr<Receiver>&& receiver) {
    if (entries.size() == entries.capacity()) {
      entries.reserve(entries.empty() ? 4 : 2 * entries.size());
    }
    const auto position =
        std::upper_bound(entries.begin(), entries.end(), priority,
                         [](int value, const Entry& entry) { return value < entry.priority; });
    entries.insert(position, Entry{priority, receiver.get(), receiver.get()});  // no allocation: room was made
    receiver.detach();
  }

  // Releases the erased entries' references; the caller holds another one to
  // `receiver`, so none of them is the last.
  void erase(const Receiver* receiver) noexcept {
    const auto kept = std::remove_if(entries.begin(), entries.end(), [receiver](const Entry& entry) {
      if (entry.receiver != receiver) return false;
      intrusive_ptr_release(entry.counted);
      return true;
    });
    entries.erase(kept, entries.end());
  }

  // Whether anybody but the owning dispatcher holds a reference. Acquire, so
  // that the reads of deliveries that have let go happen before an edit.
  bool isShared() const noexcept { return refs.load(std::memory_order_acquire) != 1; }

 private:
  // Relaxed add and acquire-release drop, as for every counted object.
  friend void intrusive_ptr_add_ref(const QRBSubscriberTable* table) noexcept {
    table->refs.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(const QRBSubscriberTable* table) noexcept {
    if (table->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete table;
  }

  mutable std::atomic<std::int32_t> refs{0};
  std::vector<Entry> entries;
};

// A hazard slot: the address of the table generation one delivery is reading,
// with kHandedOver set once a change has given that delivery a counted
// reference of its own. One per cache line, so that deliveries on different
// threads do not write to the same line.
struct alignas(64) QRBHazardSlot {
  static constexpr std::uintptr_t kHandedOver = 1;
  std::atomic<std::uintptr_t> value{0};
};

// The slot this thread tries first. Threads start numbered in the order they
// first deliver, and move to the next free slot they find when theirs is taken,
// so concurrent threads soon settle on different slots. Only a hint:
// correctness never depends on it.
inline unsigned& hazardSlotHint() noexcept {
  static std::atomic<unsigned> nextThread{0};
  thread_local unsigned hint = nextThread.fetch_add(1, std::memory_order_relaxed);
  return hint;
}

// Runs an action when the scope ends, on every path.
template <class Action>
class QRBOnExit {
 public:
  explicit QRBOnExit(Action action_) noexcept : action(std::move(action_)) {}
  ~QRBOnExit() { action(); }
  QRBOnExit(const QRBOnExit&) = delete;
  QRBOnExit& operator=(const QRBOnExit&) = delete;

 private:
  Action action;
};

// A delivery's hold on one table generation, through a hazard slot or a counted
// reference; released when the delivery ends, exceptions included.
template <class Table>
class QRBTableHold {
 public:
  QRBTableHold() noexcept = default;
  QRBTableHold(const Table* table_, QRBHazardSlot* slot_) noexcept : table(table_), slot(slot_) {}
  explicit QRBTableHold(const boost::intrusive_ptr<Table>& counted) noexcept : table(counted.get()) {
    if (table != nullptr) intrusive_ptr_add_ref(table);
  }
  ~QRBTableHold() {
    if (slot != nullptr) {
      leave(*slot, table);
    } else if (table != nullptr) {
      intrusive_ptr_release(table);
    }
  }
  QRBTableHold(const QRBTableHold&) = delete;
  QRBTableHold& operator=(const QRBTableHold&) = delete;

  const Table* get() const noexcept { return table; }

  // Empties a slot that announced `held`, and drops the reference a change
  // may have handed over meanwhile (it can be the last one).
  static void leave(QRBHazardSlot& slot, const Table* held) noexcept {
    if (slot.value.exchange(0, std::memory_order_acq_rel) & QRBHazardSlot::kHandedOver) {
      intrusive_ptr_release(held);
    }
  }

 private:
  const Table* table = nullptr;
  QRBHazardSlot* slot = nullptr;
};

}  // namespace Details

template <class T>
class QRBDispatcher {
 public:
  using ReceiverHandle = boost::intrusive_ptr<QRBReceiver<T>>;
  using Subscribers = std::multimap<int, ReceiverHandle>;

  QRBDispatcher();
  ~QRBDispatcher();
  QRBDispatcher(const QRBDispatcher&) = delete;
  QRBDispatcher& operator=(const QRBDispatcher&) = delete;

  // Adds an entry after every entry of equal priority; 0, or -1 for an empty
  // handle (which is not added).
  int subscribe(ReceiverHandle receiver, int priority);
  // Removes every entry of the receiver, whatever its priority; always 0.
  int unsubscribe(ReceiverHandle receiver);
  void unsubscribeAll();
  // An independent copy of the table, holding its own reference per entry.
  Subscribers getSubscribers() const;

  void handleEvent(const T& record);
  void handleEventLoss(const QRBEID& eid);

 private:
  using Table = Details::QRBSubscriberTable<QRBReceiver<T>>;
  using TableHold = Details::QRBTableHold<Table>;

  static constexpr std::size_t kHazardSlots = 8;
  // Values of `published` besides a table's address.
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kChanging = 1;

  TableHold takeSnapshot() const;
  template <class Call>
  void deliver(Call call);
  bool withdrawTableLocked();
  void publishTableLocked() noexcept;

  QRBLock lock;
  // The table: null while empty; owns one reference to its generation.
  boost::intrusive_ptr<Table> subscribers;
  // What deliveries read without the lock: the table's address, kEmpty, or
  // kChanging while a change may edit the table in place.
  std::atomic<std::uintptr_t> published{kEmpty};
  mutable Details::QRBHazardSlot hazards[kHazardSlots];
};

// Empty bodies rather than "= default", so that single members can be
// instantiated explicitly.
template <class T>
QRBDispatcher<T>::QRBDispatcher() {}

template <class T>
QRBDispatcher<T>::~QRBDispatcher() {}

// Runs at the end of every change, on every path, with the lock held.
template <class T>
void QRBDispatcher<T>::publishTableLocked() noexcept {
  published.store(reinterpret_cast<std::uintptr_t>(subscribers.get()), std::memory_order_release);
}

// Stops deliveries from announcing the current generation, and gives every
// delivery that announced it a counted reference, so the generation outlives
// them whatever the change does with it. Returns whether anybody but the
// dispatcher holds it now; if not, the caller may edit it in place.
//
// Why no delivery can be missed: a delivery announces the generation in its
// slot, then reads `published` again and uses the generation only if it is
// still there; a change writes `published` and then reads every slot. All four
// operations are sequentially consistent, so either the change sees the
// announcement, or the delivery sees that `published` changed and backs off.
template <class T>
bool QRBDispatcher<T>::withdrawTableLocked() {
  const Table* table = subscribers.get();
  const auto address = reinterpret_cast<std::uintptr_t>(table);
  published.store(kChanging, std::memory_order_seq_cst);
  for (Details::QRBHazardSlot& slot : hazards) {
    if (slot.value.load(std::memory_order_seq_cst) != address) continue;
    // Counted before it is handed over: the delivery may drop it at once.
    intrusive_ptr_add_ref(table);
    std::uintptr_t expected = address;
    if (!slot.value.compare_exchange_strong(expected, address | Details::QRBHazardSlot::kHandedOver,
                                            std::memory_order_seq_cst)) {
      intrusive_ptr_release(table);  // that delivery left first; never the last reference
    }
  }
  return table->isShared();
}

template <class T>
typename QRBDispatcher<T>::TableHold QRBDispatcher<T>::takeSnapshot() const {
  const std::uintptr_t seen = published.load(std::memory_order_acquire);
  if (seen == kEmpty) return TableHold();
  if (seen != kChanging) {
    unsigned& hint = Details::hazardSlotHint();
    for (std::size_t probe = 0; probe < kHazardSlots; ++probe) {
      const std::size_t index = (hint + probe) % kHazardSlots;
      Details::QRBHazardSlot& slot = hazards[index];
      // A busy slot (another thread's, or an outer delivery's on this one) is
      // only read, which leaves its owner's cache line in place.
      std::uintptr_t expected = 0;
      if (slot.value.load(std::memory_order_relaxed) != 0 ||
          !slot.value.compare_exchange_strong(expected, seen, std::memory_order_seq_cst)) {
        continue;
      }
      hint = static_cast<unsigned>(index);
      const auto* table = reinterpret_cast<const Table*>(seen);
      if (published.load(std::memory_order_seq_cst) == seen) return TableHold(table, &slot);
      TableHold::leave(slot, table);  // a change came in between
      break;
    }
  }
  // One counted reference, taken under the lock.
  QRBLockGuard guard(lock);
  return TableHold(subscribers);
}

template <class T>
template <class Call>
void QRBDispatcher<T>::deliver(Call call) {
  const TableHold snapshot = takeSnapshot();
  if (snapshot.get() == nullptr) return;
  for (const auto& entry : *snapshot.get()) call(*entry.receiver);
}

template <class T>
int QRBDispatcher<T>::subscribe(ReceiverHandle receiver, int priority) {
  if (!receiver) return -1;
  boost::intrusive_ptr<Table> retired;  // released after the lock
  QRBLockGuard guard(lock);
  if (!subscribers) {
    boost::intrusive_ptr<Table> first(new Table);
    first->insert(priority, std::move(receiver));
    subscribers.swap(first);
    publishTableLocked();
    return 0;
  }
  const Details::QRBOnExit publish([this] { publishTableLocked(); });
  if (!withdrawTableLocked()) {
    subscribers->insert(priority, std::move(receiver));
    return 0;
  }
  boost::intrusive_ptr<Table> next(new Table(*subscribers, nullptr));
  next->insert(priority, std::move(receiver));
  retired.swap(subscribers);
  subscribers.swap(next);
  return 0;
}

template <class T>
int QRBDispatcher<T>::unsubscribe(ReceiverHandle receiver) {
  boost::intrusive_ptr<Table> retired;  // released after the lock
  QRBLockGuard guard(lock);
  if (!subscribers || !subscribers->contains(receiver.get())) return 0;
  const Details::QRBOnExit publish([this] { publishTableLocked(); });
  if (!withdrawTableLocked()) {
    subscribers->erase(receiver.get());
    return 0;
  }
  boost::intrusive_ptr<Table> next(new Table(*subscribers, receiver.get()));
  retired.swap(subscribers);
  subscribers.swap(next);
  return 0;
}

template <class T>
void QRBDispatcher<T>::unsubscribeAll() {
  QRBLockGuard guard(lock);
  if (!subscribers) return;
  withdrawTableLocked();
  subscribers.reset();  // under the lock: receivers held only here are destroyed now
  publishTableLocked();
}

template <class T>
typename QRBDispatcher<T>::Subscribers QRBDispatcher<T>::getSubscribers() const {
  const TableHold snapshot = takeSnapshot();
  Subscribers copy;
  if (snapshot.get() != nullptr) {
    for (const auto& entry : *snapshot.get()) {
      copy.emplace_hint(copy.end(), entry.priority, ReceiverHandle(entry.receiver));
    }
  }
  return copy;
}

template <class T>
void QRBDispatcher<T>::handleEvent(const T& record) {
  deliver([&record](QRBReceiver<T>& receiver) { receiver.handleEvent(record); });
}

template <class T>
void QRBDispatcher<T>::handleEventLoss(const QRBEID& eid) {
  deliver([&eid](QRBReceiver<T>& receiver) { receiver.handleEventLoss(eid); });
}

// Compiled into the library. Declared here, before QRBLoggedEventDispatcher
// and the named dispatchers derive from them, so no module instantiates them.
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBRequestProgressData>;

}  // namespace QRB
