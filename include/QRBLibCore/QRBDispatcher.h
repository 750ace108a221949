/// @file
/// @brief QRBDispatcher<T>: synchronous, priority-ordered delivery of records of type T to the
/// receivers subscribed to it. The class page has the whole contract: order, threads,
/// re-entrancy, failures and what is not supported.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <map>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
// Whoever subscribes to a dispatcher may make a receiver of a callable.
#include "QRBLibCore/QRBMakeReceiver.h"  // IWYU pragma: export
#include "QRBLibCore/QRBReceiver.h"
#include "QRBLibCore/QRBSubscriberList.h"
#include "QRBLibCore/QRBSubscription.h"

namespace QRB {

template <class T>
class QRBLoggedEventDispatcher;

namespace Details {

/// The typed loop of handleEvent over a snapshot whose view skips entries removed in place
/// (holes, or stamps after an unsubscribe without memory).
template <class T>
void deliverSkipping(const QRBSubscriberList::View& view, const T& record) {
  for (std::uint32_t i = 0; i < view.count; ++i) {
    if (!view.removed(i)) static_cast<QRBReceiver<T>*>(view.entries[i].receiver)->handleEvent(record);
  }
}

/// The typed loop of handleEvent over a snapshot: one virtual call per entry and nothing else,
/// unless entries were removed in place.
template <class T>
inline void deliverRecord(const QRBSubscriberList::View& view, const T& record) {
  if (view.skips()) return deliverSkipping(view, record);
  for (std::uint32_t i = 0; i < view.count; ++i) {
    static_cast<QRBReceiver<T>*>(view.entries[i].receiver)->handleEvent(record);
  }
}

/// The typed loop of handleEventLoss over a snapshot.
template <class T>
void deliverLoss(const QRBSubscriberList::View& view, const QRBEID& eid) {
  for (std::uint32_t i = 0; i < view.count; ++i) {
    if (!view.removed(i)) static_cast<QRBReceiver<T>*>(view.entries[i].receiver)->handleEventLoss(eid);
  }
}

}  // namespace Details

/// Returns once every delivery that began before the call, on any dispatcher and any other
/// thread, has left and everything its snapshot held is released (receivers that only it kept
/// are destroyed by then), in the manner of a read-copy-update grace period. Changes that other
/// threads were making meanwhile have released what they took out of their tables as well.
///
/// A module calls it before it is unloaded, once it has ended its subscriptions: no delivery is
/// inside its receivers afterwards, and none will be (see "Unloading a module" in the README).
/// @code
///   subscriptions.clear();        // or unsubscribe; later deliveries no longer reach them
///   QRB::waitForDeliveries();     // the earlier ones have left them
///   // dlclose the module
/// @endcode
///
/// It waits only for deliveries in progress when it is called: deliveries that begin meanwhile
/// do not delay it, but one that never ends (a receiver that blocks for good) keeps it waiting.
/// It must not be called from inside a delivery, which would wait for itself (a receiver's
/// destructor that the end of a delivery runs is still inside it): that is reported through
/// QRB_ASSERT, and the calling thread's own deliveries are not waited for. It takes no
/// dispatcher's lock; it may be called from any thread, by several at once (one waits after the
/// other), and from a receiver's destructor that a change runs.
QRBLIBCORE_EXPORT void waitForDeliveries() noexcept;

/// Pays now what the first delivery of a process would otherwise pay: the registration of the
/// process-wide barrier (membarrier), and the calling thread's record. The library registers when
/// it is loaded, which costs a system call in a process that has one thread; in one that already
/// has threads (a module that links the library, loaded with dlopen) the registration waits for
/// a grace period of the kernel, 17 to 32 ms, in the dlopen. A thread's first delivery or change
/// claims its record, under a mutex. Call it at start-up to have neither happen later; calling it
/// again costs nothing.
QRBLIBCORE_EXPORT void prepareDispatchers() noexcept;

/// QRBDispatcher<T>: delivers records of type T to the receivers subscribed to it,
/// synchronously on the publisher's thread, in ascending priority.
///
/// @code
///   QRB::QRBDispatcher<Record> dispatcher;
///   dispatcher.subscribe(receiver, 10);             // lower priority values run first
///   QRB::QRBSubscription scoped = dispatcher.subscribeScoped(
///       QRB::makeReceiver<Record>([](const Record& r) { use(r); }), 0);  // until `scoped` goes
///   dispatcher.handleEvent(record);                 // on the caller's thread
/// @endcode
///
/// Order: ascending priority; entries of equal priority in subscription order. A receiver
/// subscribed twice is called twice; unsubscribe removes all of its entries, a QRBSubscription
/// only the one it made.
///
/// Thread safety and re-entrancy (the contract every user relies on):
/// - Any thread may call any member. The dispatcher's lock guards only its table; it is held
///   while the table changes, never while a receiver runs, and no receiver is ever destroyed
///   while it is held. A delivery never takes it. Every delivery works on a snapshot of the
///   table taken at its start.
/// - A receiver may therefore subscribe, unsubscribe, unsubscribeAll or getSubscribers on the
///   same dispatcher from inside handleEvent. Such a change affects later deliveries only: a
///   receiver removed meanwhile still gets the current record if it was in the snapshot, one
///   added meanwhile does not.
/// - Deliveries on several threads overlap, each with its own snapshot, and may call one
///   receiver concurrently: receivers guard their own state. Deliveries nest to any depth, and
///   deliveries of stackful coroutines or fibers that share a thread may end in any order.
/// - A snapshot keeps its receivers alive until the delivery ends; the delivering thread may
///   then release the last reference and destroy them.
/// - unsubscribe, unsubscribeAll and a subscription's reset release the table's references
///   after the lock, before they return: a receiver held only there is destroyed inside the
///   call (one that a delivery in progress still holds goes when that delivery ends), and its
///   destructor may use this dispatcher or another one, or destroy this one.
/// - The dispatcher may be destroyed from inside one of its own deliveries (a module that
///   deletes itself on a shutdown record): the deliveries in progress finish over their
///   snapshots, later receivers included, and touch nothing of the dispatcher again. The same
///   holds for deliveries in progress on other threads. The destructor waits only for a change
///   that another thread is making through a QRBSubscription at that moment; no other call may
///   begin on a dispatcher once another thread has begun to destroy it.
/// - QRB::waitForDeliveries() returns once every delivery that began before it, on any
///   dispatcher, has left: what a module calls before it is unloaded, once it has ended its
///   subscriptions.
///
/// Failures: subscribe and unsubscribe return 0 (unsubscribing an absent receiver is not an
/// error). subscribe with an empty handle is refused with -1 and changes nothing, so a delivery
/// never calls through an empty handle; subscribeScoped then returns an empty subscription. An
/// exception from a receiver stops that record's delivery and reaches the publisher. Out of
/// memory reaches the caller of subscribe, subscribeScoped or getSubscribers as std::bad_alloc
/// and leaves the table as it was, with the lock released. unsubscribe, unsubscribeAll and
/// deliveries never fail. When unsubscribe meets a table that a delivery holds and there is no
/// memory for an edited copy, it marks the entries removed in place: deliveries that start
/// afterwards skip them at once, but their receivers are released only by the next change that
/// finds memory (or by unsubscribeAll or the destructor).
///
/// fork(): the child may use every dispatcher that no other thread was changing at that moment
/// (a change under way may have left the table half edited, under a lock nobody in the child
/// releases); deliveries and queries of other threads never leave a lock taken. What the
/// deliveries of the threads that did not survive held is released by the child's first change
/// of any dispatcher, or by waitForDeliveries, which does not wait for them.
///
/// Cost: a delivery allocates nothing and calls into the library only on its slow paths (a
/// thread's first delivery, which claims the thread's record under a mutex; nesting deeper than
/// a thread has slots; a change under way at that moment); deliveries on several threads do not
/// slow each other down, however many threads the process has. QRB::prepareDispatchers() pays a
/// thread's first-delivery cost at start-up. A change costs the same however many threads the
/// process has or had: records of ended threads are reused and not read, and a change reads a
/// live thread's record only when that thread delivered on this dispatcher since the last
/// change (all of them only when several did). Size: one pointer (8 bytes on 64-bit Linux); the
/// first subscription allocates what the dispatcher shares with its table generations and its
/// scoped subscriptions, and the table is allocated apart.
///
/// Not supported: using the dispatcher polymorphically (it has no virtual functions), copying
/// or moving it; a delivery that begins on one thread and ends on another (a fiber moved
/// between threads mid-delivery). Records are passed by const reference and never copied.
///
/// @par How it works
/// The table is an immutable generation with a reference count, and deliveries share it
/// instead of copying it. A delivery announces the generation it reads in a hazard slot of its
/// own thread's record (4 slots; any free one, so the order in which deliveries end does not
/// matter), or, with every slot in use, takes a counted reference, announcing the generation
/// only while it does. Records come in blocks of 64, added as the live threads need them and
/// reused when threads end. A change edits the table in place when no delivery holds it and
/// otherwise installs an edited copy, handing every delivery that announced the old generation
/// a counted reference; the old generation and its receivers live until the last of them ends.
/// A delivery that meets a change under way waits for it and tries again. Leaving a slot is a
/// plain store; a change that handed something to another thread's delivery runs a
/// process-wide barrier (membarrier, private expedited, registered when the library is loaded)
/// so that it never misses a delivery that left meanwhile. Where membarrier is missing, or
/// fails once, deliveries clear their slots with a locked instruction from then on, a few
/// nanoseconds more each. Around fork(), the threads' records are quiesced: every reference a
/// delivery holds is then in its record, where the child finds and releases it.
/// (QRBSubscriberList.h, QRBHazardSlots.h and the library's QRBHazardProtocol.h have the
/// protocol and the argument for it.)
template <class T>
class QRBDispatcher {
 public:
  /// How receivers are passed: a counted handle.
  using ReceiverHandle = boost::intrusive_ptr<QRBReceiver<T>>;
  /// A copy of the table: priority to receiver, in delivery order.
  using Subscribers = std::multimap<int, ReceiverHandle>;

  /// An empty dispatcher; allocates nothing.
  QRBDispatcher();
  /// Releases the table's references; see the file comment for deliveries in progress.
  ~QRBDispatcher();
  QRBDispatcher(const QRBDispatcher&) = delete;
  QRBDispatcher& operator=(const QRBDispatcher&) = delete;

  /// Adds an entry after every entry of equal priority; 0, or -1 for an empty handle (which is
  /// not added).
  int subscribe(ReceiverHandle receiver, int priority);
  /// As subscribe; the returned subscription removes this entry, and only this one, when it is
  /// destroyed or reset. Empty for an empty handle.
  [[nodiscard]] QRBSubscription subscribeScoped(ReceiverHandle receiver, int priority);
  /// Removes every entry of the receiver, whatever its priority; always 0, never fails.
  int unsubscribe(ReceiverHandle receiver) noexcept;
  /// Empties the table.
  void unsubscribeAll() noexcept;
  /// An independent copy of the table, holding its own reference per entry.
  Subscribers getSubscribers() const;

  /// Calls handleEvent(record) of every receiver in the snapshot, in table order.
  void handleEvent(const T& record);
  /// Calls handleEventLoss(eid) of every receiver in the snapshot, in table order.
  void handleEventLoss(const QRBEID& eid);

 private:
  template <class>
  friend class QRBLoggedEventDispatcher;

  Details::QRBSubscriberList subscribers;
};

// Empty bodies rather than "= default", so that single members can be instantiated explicitly.
template <class T>
QRBDispatcher<T>::QRBDispatcher() {}

template <class T>
QRBDispatcher<T>::~QRBDispatcher() {}

// The table takes over the argument's reference.
template <class T>
int QRBDispatcher<T>::subscribe(ReceiverHandle receiver, int priority) {
  if (subscribers.subscribe(receiver.get(), receiver.get(), priority) != 0) return -1;
  receiver.detach();
  return 0;
}

template <class T>
QRBSubscription QRBDispatcher<T>::subscribeScoped(ReceiverHandle receiver, int priority) {
  QRBSubscription subscription =
      subscribers.subscribeScoped(receiver.get(), receiver.get(), priority);
  receiver.detach();  // an empty handle had nothing to give
  return subscription;
}

template <class T>
int QRBDispatcher<T>::unsubscribe(ReceiverHandle receiver) noexcept {
  return subscribers.unsubscribe(receiver.get());
}

template <class T>
void QRBDispatcher<T>::unsubscribeAll() noexcept {
  subscribers.unsubscribeAll();
}

template <class T>
typename QRBDispatcher<T>::Subscribers QRBDispatcher<T>::getSubscribers() const {
  const Details::QRBSubscriberList::Snapshot snapshot(subscribers);
  const Details::QRBSubscriberList::View& view = snapshot.view();
  Subscribers copy;
  for (std::uint32_t i = 0; i < view.count; ++i) {
    if (view.removed(i)) continue;
    copy.emplace_hint(copy.end(), view.priority(i),
                      ReceiverHandle(static_cast<QRBReceiver<T>*>(view.entries[i].receiver)));
  }
  return copy;
}

// Nothing of the dispatcher is touched after the snapshot is taken: a receiver may destroy it.
template <class T>
void QRBDispatcher<T>::handleEvent(const T& record) {
  const Details::QRBSubscriberList::Snapshot snapshot(subscribers);
  Details::deliverRecord(snapshot.view(), record);
}

template <class T>
void QRBDispatcher<T>::handleEventLoss(const QRBEID& eid) {
  const Details::QRBSubscriberList::Snapshot snapshot(subscribers);
  Details::deliverLoss<T>(snapshot.view(), eid);
}

// Compiled into the library. Declared here, before QRBLoggedEventDispatcher and the named
// dispatchers derive from them, so no module instantiates them.
/// @cond QRB_INSTANTIATIONS
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBRequestProgressData>;
/// @endcond

}  // namespace QRB
