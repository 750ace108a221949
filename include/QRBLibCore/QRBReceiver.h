// QRBReceiver<T>: the interface of everything that receives records of type T
// from a QRBDispatcher<T>.
//
//   class Printer : public QRB::QRBReceiver<QRB::QRBEnvStatusEvent> {
//    public:
//     void handleEvent(const QRB::QRBEnvStatusEvent& e) override { ... }
//   };
//   boost::intrusive_ptr<QRB::QRBReceiver<QRB::QRBEnvStatusEvent>> p(new Printer);
//   dispatcher.subscribe(p, 0);
//
// A receiver is counted (virtual QRBRefCounter base), created with new and held
// by intrusive handles; its destructor is protected, so only the last release
// destroys it. A class may be a receiver of several record types: it then has
// one count, and one handleEventLoss override serves every receiver base.
// Destroying a receiver does not unsubscribe it anywhere (while a table holds
// it, it cannot be destroyed).
#pragma once

#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {

template <class T>
class QRBReceiver : public virtual QRBRefCounter {
 public:
  QRBReceiver();

  // Called once per table entry for every record delivered.
  virtual void handleEvent(const T& record) = 0;
  // Events concerning `eid` were lost; the default does nothing.
  virtual void handleEventLoss(const QRBEID& eid);

 protected:
  ~QRBReceiver() override;
};

template <class T>
QRBReceiver<T>::QRBReceiver() = default;

template <class T>
QRBReceiver<T>::~QRBReceiver() = default;

template <class T>
void QRBReceiver<T>::handleEventLoss(const QRBEID&) {}

}  // namespace QRB
