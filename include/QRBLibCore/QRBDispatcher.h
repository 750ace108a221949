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
//   - The dispatcher's own lock guards only its table. A delivery copies the
//     table under the lock (the snapshot) and releases the lock before it calls
//     any receiver, so no lock is held while receivers run.
//   - A receiver may therefore subscribe, unsubscribe, unsubscribeAll or
//     getSubscribers on the same dispatcher from inside handleEvent. Such a
//     change affects later deliveries only: a receiver removed meanwhile still
//     gets the current record if it was in the snapshot, one added meanwhile
//     does not.
//   - Deliveries on several threads overlap, each with its own snapshot, and
//     may call one receiver concurrently: receivers guard their own state.
//   - A snapshot keeps its receivers alive until the delivery ends.
//   - unsubscribeAll releases the table's references under the lock (a
//     receiver held only there is destroyed inside it); unsubscribe never
//     destroys a receiver under the lock (the caller's argument still holds it).
//   - The destructor takes no lock: nobody may use a dispatcher once its
//     destruction has begun.
//
// Failures: subscribe and unsubscribe return 0 (unsubscribing an absent
// receiver is not an error). subscribe with an empty handle is refused with -1
// and changes nothing, so a delivery never calls through an empty handle. An
// exception from a receiver stops that record's delivery and reaches the
// publisher; an out-of-memory exception while inserting or copying leaves the
// table as it was. The lock is released on every such path.
//
// Not supported: using the dispatcher polymorphically (it has no virtual
// functions); records are passed by const reference and never copied.
#pragma once

#include <map>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBLock.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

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
  QRBLock lock;
  Subscribers subscribers;
};

// Empty bodies rather than "= default", so that single members can be
// instantiated explicitly.
template <class T>
QRBDispatcher<T>::QRBDispatcher() {}

template <class T>
QRBDispatcher<T>::~QRBDispatcher() {}

template <class T>
int QRBDispatcher<T>::subscribe(ReceiverHandle receiver, int priority) {
  if (!receiver) return -1;
  QRBLockGuard guard(lock);
  // multimap::insert places the entry after existing entries of equal key.
  subscribers.insert(typename Subscribers::value_type(priority, std::move(receiver)));
  return 0;
}

template <class T>
int QRBDispatcher<T>::unsubscribe(ReceiverHandle receiver) {
  QRBLockGuard guard(lock);
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    if (it->second == receiver) {
      it = subscribers.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

template <class T>
void QRBDispatcher<T>::unsubscribeAll() {
  QRBLockGuard guard(lock);
  subscribers.clear();
}

template <class T>
typename QRBDispatcher<T>::Subscribers QRBDispatcher<T>::getSubscribers() const {
  Subscribers copy;
  {
    QRBLockGuard guard(lock);
    copy = subscribers;
  }
  return copy;
}

template <class T>
void QRBDispatcher<T>::handleEvent(const T& record) {
  const Subscribers snapshot = getSubscribers();
  for (const auto& entry : snapshot) entry.second->handleEvent(record);
}

template <class T>
void QRBDispatcher<T>::handleEventLoss(const QRBEID& eid) {
  const Subscribers snapshot = getSubscribers();
  for (const auto& entry : snapshot) entry.second->handleEventLoss(eid);
}

// Compiled into the library. Declared here, before QRBLoggedEventDispatcher
// and the named dispatchers derive from them, so no module instantiates them.
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBRequestProgressData>;

}  // namespace QRB
