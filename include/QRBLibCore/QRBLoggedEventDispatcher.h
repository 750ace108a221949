/// @file
/// @brief QRBLoggedEventDispatcher<T>: takes generic events and serves two audiences, the
/// receivers of every event and the receivers of records of type T.
///
/// @code
///   QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> d;
///   d.genericSide().subscribe(everyEventReceiver, 0);   // QRBReceiver<QRBEvent>
///   d.typedSide().subscribe(statusReceiver, 0);         // QRBReceiver<QRBEnvStatusEvent>
///   auto s = d.typedSide().subscribeScoped(QRB::makeReceiver<QRB::QRBEnvStatusEvent>(
///       [](const QRB::QRBEnvStatusEvent& e) { log(e); }), 5);
///   d.handleEvent(QRB::QRBEvent(payload));
/// @endcode
///
/// handleEvent delivers the event to the generic side first; then, if the payload is a T (or
/// derived from T), it delivers the payload object itself to the typed side, whose snapshot is
/// taken only after the generic delivery has finished (so a generic receiver's change to the
/// typed side is seen). An empty or foreign payload reaches the generic side only. An exception
/// from any receiver reaches the caller and ends the rest of that event's delivery.
///
/// Size: two QRBDispatcher (56 bytes each on 64-bit Linux) and the pointer that reaches the
/// virtual base, 120 bytes, with the alignment of a pointer.
///
/// Not supported: reaching subscribe, subscribeScoped, unsubscribe and the other operations
/// without naming the side (both sides have them): use genericSide(), typedSide() or
/// d.QRBDispatcher<QRB::QRBEvent>::subscribe(...).
///
/// Thread safety: each side is a QRBDispatcher (see QRBDispatcher.h) with its own lock and
/// table; the two are never locked together. A receiver on either side may destroy the whole
/// dispatcher from inside the delivery: that side's delivery finishes over its snapshot, and a
/// typed side that is gone is not delivered to. Destroying it on one thread while handleEvent
/// runs on another is not supported, since the typed delivery begins after the generic one.
#pragma once

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {

/// A dispatcher of generic events that also delivers their payloads of type T.
template <class T>
class QRBLoggedEventDispatcher : public QRBDispatcher<QRBEvent>, public virtual QRBDispatcher<T> {
 public:
  /// The typed side (a virtual base) is built first, then the generic side; destruction runs
  /// the other way round.
  QRBLoggedEventDispatcher();
  /// Destroys the generic side, then the typed side.
  ~QRBLoggedEventDispatcher();

  /// Delivers `event` to the generic side, then its payload, if it is a T, to the typed side.
  void handleEvent(const QRBEvent& event);

  /// The side for receivers of every event.
  QRBDispatcher<QRBEvent>& genericSide() { return *this; }
  /// The side for receivers of records of type T.
  QRBDispatcher<T>& typedSide() { return *this; }
};

template <class T>
QRBLoggedEventDispatcher<T>::QRBLoggedEventDispatcher() {}

template <class T>
QRBLoggedEventDispatcher<T>::~QRBLoggedEventDispatcher() {}

template <class T>
void QRBLoggedEventDispatcher<T>::handleEvent(const QRBEvent& event) {
  {
    const Details::QRBSubscriberList::Snapshot generic(QRBDispatcher<QRBEvent>::subscribers);
    Details::deliverRecord(generic.view(), event);
    // A generic receiver may have destroyed the dispatcher, and with it the typed side.
    if (generic.dispatcherGone()) return;
  }
  const boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(event.getPayload());
  if (typed) QRBDispatcher<T>::handleEvent(*typed);
}

}  // namespace QRB
