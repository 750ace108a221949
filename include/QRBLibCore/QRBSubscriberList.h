/// @file
/// @brief The type-independent part of every QRBDispatcher: the subscriber table, the
/// snapshots that deliveries read without a lock, and the hand-over that lets the table
/// change, or the dispatcher go, while deliveries still read it.
///
/// Module code does not use this header directly. QRBDispatcher<T> holds one
/// Details::QRBSubscriberList and adds only the typed loop over the receivers:
/// @code
///   const QRB::Details::QRBSubscriberList::Snapshot snapshot(list);
///   const auto view = snapshot.view();
///   for (std::uint32_t i = 0; i < view.count; ++i) {
///     if (!view.removed(i)) static_cast<QRB::QRBReceiver<T>*>(view.entries[i].receiver)->...;
///   }
/// @endcode
///
/// How it works, in short (the source file has the whole argument): the table is an immutable
/// generation with a reference count. A delivery announces the generation it reads in a hazard
/// slot of its own thread, or, when the thread's slots are all in use, takes a counted reference
/// under the lock. A change edits the generation in place only when nobody reads it; otherwise
/// it gives every delivery still reading it a counted reference and installs an edited copy.
/// Nothing a delivery needs after its snapshot lives in the list itself, so the list may be
/// destroyed from inside one of its own deliveries.
///
/// Not supported: copying or moving a list; a delivery that begins on one thread and ends on
/// another (the snapshot is a scoped object of the delivering thread).
///
/// Thread safety: every member may be called from any thread. The lock serialises changes and
/// the counted snapshots; it is never held while a receiver runs. The destructor may run while
/// deliveries that already took their snapshot are still running, on this thread or on others;
/// no call may begin on a list whose destruction has begun on another thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "QRBCommon/QRBLock.h"
#include "QRBCommon/QRBRefCounter.h"
#include "QRBLibCore/QRBLibCoreExport.h"

namespace QRB {

class QRBSubscription;

namespace Details {

struct QRBSubscriberTable;
struct QRBHazardSlot;
struct QRBDispatcherAnchor;

/// One entry of a subscriber table.
struct QRBSubscriberEntry {
  void* receiver;                ///< The typed receiver, as the dispatcher passed it.
  const QRBRefCounter* counted;  ///< The same object, for its reference count.
  std::uint64_t serial;          ///< Nonzero for the entry of a scoped subscription.
  std::int32_t priority;         ///< Entries are sorted by it, equal values in subscription order.
};

/// The subscriber table of one dispatcher and the protocol by which deliveries read it.
class QRBLIBCORE_EXPORT QRBSubscriberList {
 public:
  /// What one delivery reads: the entries of its generation in table order.
  struct View {
    const QRBSubscriberEntry* entries;            ///< `count` entries.
    const std::atomic<std::uint64_t>* removedAt;  ///< Null unless entries were removed in place.
    std::uint64_t version;                        ///< Removals up to it are visible to this view.
    std::uint32_t count;                          ///< Number of entries, removed ones included.

    /// Whether entry `i` was removed before this view was taken (it is then skipped).
    bool removed(std::uint32_t i) const noexcept {
      return removedAt != nullptr && removedAt[i].load(std::memory_order_relaxed) <= version;
    }
  };

  class Snapshot;

  /// An empty list; allocates nothing.
  QRBSubscriberList() noexcept;
  /// Gives every delivery still reading the table a counted reference, then releases the
  /// table's own (a receiver held only there is destroyed now). Takes no lock.
  ~QRBSubscriberList();
  QRBSubscriberList(const QRBSubscriberList&) = delete;
  QRBSubscriberList& operator=(const QRBSubscriberList&) = delete;

  /// Adds an entry after every entry of equal priority. On success the entry takes over one
  /// reference to `counted` from the caller, who gives it up (intrusive_ptr::detach). Returns
  /// 0, or -1 for a null receiver (nothing is added or taken). Out of memory throws
  /// std::bad_alloc and changes nothing; the caller keeps its reference.
  int subscribe(void* receiver, const QRBRefCounter* counted, int priority);
  /// As subscribe, and returns the subscription that removes exactly this entry; an empty
  /// subscription (and nothing taken) for a null receiver.
  [[nodiscard]] QRBSubscription subscribeScoped(void* receiver, const QRBRefCounter* counted, int priority);
  /// Removes every entry of `receiver` (compared by address). Cannot fail; returns 0.
  int unsubscribe(const void* receiver) noexcept;
  /// Empties the table, releasing its references under the lock.
  void unsubscribeAll() noexcept;

  /// Removes the entry of a scoped subscription if the dispatcher and the entry still exist,
  /// then drops the subscription's reference to `anchor`.
  static void endSubscription(QRBDispatcherAnchor* anchor, std::uint64_t serial) noexcept;
  /// Whether the entry of a scoped subscription is still in its dispatcher's table.
  static bool holdsSubscription(QRBDispatcherAnchor* anchor, std::uint64_t serial) noexcept;

 private:
  struct Released;

  void enter(Snapshot& snapshot) const noexcept;
  static void leave(Snapshot& snapshot) noexcept;
  static bool gone(const QRBSubscriberTable* table) noexcept;

  QRBLIBCORE_NO_EXPORT std::uint64_t add(void* receiver, const QRBRefCounter* counted, int priority,
                                         QRBDispatcherAnchor** scoped);
  QRBLIBCORE_NO_EXPORT QRBSubscriberTable* currentLocked() const noexcept;
  QRBLIBCORE_NO_EXPORT void publishLocked(QRBSubscriberTable* table) noexcept;
  QRBLIBCORE_NO_EXPORT bool withdrawLocked(QRBSubscriberTable* table) noexcept;
  QRBLIBCORE_NO_EXPORT void removeLocked(const void* receiver, std::uint64_t serial,
                                         Released& released) noexcept;
  QRBLIBCORE_NO_EXPORT bool holdsLocked(std::uint64_t serial) const noexcept;

  QRBLock lock;
  /// What deliveries read without the lock: the current generation's address (0 while the
  /// table is empty), with kChanging set while a change may edit it in place.
  std::atomic<std::uintptr_t> published;
  /// Counted; made with the first table. Shared with the tables and the scoped subscriptions,
  /// which learn through it whether the dispatcher still exists.
  QRBDispatcherAnchor* anchor;
};

/// A delivery's hold on one generation, from its construction to its destruction (exceptions
/// included). Touches nothing of the list after the constructor.
class QRBSubscriberList::Snapshot {
 public:
  /// Takes the snapshot; never fails and never allocates.
  explicit Snapshot(const QRBSubscriberList& list) noexcept { list.enter(*this); }
  /// Lets go of the generation; a delivery holding the last reference destroys it here.
  ~Snapshot() {
    if (table != nullptr) leave(*this);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  /// The entries to deliver to; empty when the table was.
  View view() const noexcept { return View{entries, removedAt, version, count}; }
  /// Whether the dispatcher was destroyed since this snapshot was taken.
  bool dispatcherGone() const noexcept { return table != nullptr && gone(table); }

 private:
  friend class QRBSubscriberList;

  const QRBSubscriberTable* table = nullptr;
  QRBHazardSlot* slot = nullptr;  // null for a counted hold
  const QRBSubscriberEntry* entries = nullptr;
  const std::atomic<std::uint64_t>* removedAt = nullptr;
  std::uint64_t version = 0;
  std::uint32_t count = 0;
};

}  // namespace Details
}  // namespace QRB
