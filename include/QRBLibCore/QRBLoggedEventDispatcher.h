// QRBLoggedEventDispatcher<T>: takes generic events and serves two audiences.
//
//   QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> d;
//   d.genericSide().subscribe(everyEventReceiver, 0);   // QRBReceiver<QRBEvent>
//   d.typedSide().subscribe(statusReceiver, 0);         // QRBReceiver<QRBEnvStatusEvent>
//   d.handleEvent(QRB::QRBEvent(payload));
//
// handleEvent delivers the event to the generic side first; then, if the
// payload is a T (or derived from T), it delivers the payload object itself to
// the typed side, whose snapshot is taken only after the generic delivery has
// finished (so a generic receiver's change to the typed side is seen). An empty
// or foreign payload reaches the generic side only. An exception from any
// receiver reaches the caller and ends the rest of that event's delivery.
//
// Each side is a QRBDispatcher (see QRBDispatcher.h for the thread-safety
// contract) with its own lock and table; the two are never locked together.
// Other operations are reached through the side they concern, either with the
// accessors or as d.QRBDispatcher<QRB::QRBEvent>::subscribe(...).
#pragma once

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"

namespace QRB {

template <class T>
class QRBLoggedEventDispatcher : public QRBDispatcher<QRBEvent>, public virtual QRBDispatcher<T> {
 public:
  // The typed side (a virtual base) is built first, then the generic side;
  // destruction runs the other way round.
  QRBLoggedEventDispatcher();
  ~QRBLoggedEventDispatcher();

  void handleEvent(const QRBEvent& event);

  QRBDispatcher<QRBEvent>& genericSide() { return *this; }
  QRBDispatcher<T>& typedSide() { return *this; }
};

template <class T>
QRBLoggedEventDispatcher<T>::QRBLoggedEventDispatcher() {}

template <class T>
QRBLoggedEventDispatcher<T>::~QRBLoggedEventDispatcher() {}

template <class T>
void QRBLoggedEventDispatcher<T>::handleEvent(const QRBEvent& event) {
  QRBDispatcher<QRBEvent>::handleEvent(event);
  const boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(event.getPayload());
  if (typed) QRBDispatcher<T>::handleEvent(*typed);
}

}  // namespace QRB
