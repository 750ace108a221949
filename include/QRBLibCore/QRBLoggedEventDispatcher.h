/// @file
/// @brief QRBLoggedEventDispatcher<T>: takes generic events and serves two audiences, the
/// receivers of every event and the receivers of records of type T. The class page has the
/// contract.
#pragma once

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {

/// QRBLoggedEventDispatcher<T>: a dispatcher of generic events that also delivers their
/// payloads of type T.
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
/// Order: handleEvent delivers the event to the generic side first, in that side's order (see
/// QRBDispatcher); then, if the payload is a T (or derived from T), it delivers the payload
/// object itself, by const reference and never copied, to the typed side. The typed side's
/// snapshot is taken only after the generic delivery has finished, so a generic receiver's
/// change to the typed side is seen by the same event. An empty or foreign payload reaches the
/// generic side only; that is not an error.
///
/// Size: two QRBDispatcher (one pointer each) and the pointer that reaches the virtual base,
/// 24 bytes on 64-bit Linux, with the alignment of a pointer.
///
/// Thread safety and re-entrancy: each side is a QRBDispatcher, with its own lock and table and
/// the whole of that class's contract; the two are never locked together, and deliveries on
/// several threads overlap. A receiver on either side may destroy the whole dispatcher from
/// inside the delivery, and so may the release of the last receiver that keeps it alive (a
/// generic receiver that left its side during the delivery and owns the dispatcher): that
/// side's delivery finishes over its snapshot, and a typed side that is gone by then is not
/// delivered to.
///
/// Failures: an exception from any receiver reaches the caller and ends the rest of that
/// event's delivery (a generic receiver's, the typed delivery too); the payload's shared handle
/// is released on the way out. Otherwise as QRBDispatcher.
///
/// Not supported: reaching subscribe, subscribeScoped, unsubscribe and the other operations
/// without naming the side (both sides have them): use genericSide(), typedSide() or
/// d.QRBDispatcher<QRB::QRBEvent>::subscribe(...). Destroying the dispatcher on one thread
/// while handleEvent runs on another, since the typed delivery begins after the generic one.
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
    Details::QRBSubscriberList::Snapshot generic(QRBDispatcher<QRBEvent>::subscribers);
    Details::deliverRecord(generic.view(), event);
    // A generic receiver may have destroyed the dispatcher, and with it the typed side; or the
    // end of the snapshot may, by releasing the last receiver that kept it.
    if (generic.endAndAskGone()) return;
  }
  const boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(event.getPayload());
  if (typed) QRBDispatcher<T>::handleEvent(*typed);
}

}  // namespace QRB
