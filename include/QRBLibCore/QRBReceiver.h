/// @file
/// @brief QRBReceiver<T>: the interface of everything that receives records of type T from a
/// QRBDispatcher<T>. The class page has the contract.
#pragma once

#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {

/// QRBReceiver<T>: receives the records of type T that a dispatcher delivers.
///
/// A receiver is a class of its own:
/// @code
///   class Printer : public QRB::QRBReceiver<QRB::QRBEnvStatusEvent> {
///    public:
///     void handleEvent(const QRB::QRBEnvStatusEvent& e) override { print(e); }
///   };
///   boost::intrusive_ptr<QRB::QRBReceiver<QRB::QRBEnvStatusEvent>> p(new Printer);
///   dispatcher.subscribe(p, 0);
/// @endcode
/// or a callable made into one (QRBMakeReceiver.h), here held by a scoped subscription:
/// @code
///   auto s = dispatcher.subscribeScoped(QRB::makeReceiver<QRB::QRBEnvStatusEvent>(
///       [](const QRB::QRBEnvStatusEvent& e) { print(e); }), 0);
/// @endcode
///
/// Calls: handleEvent once per table entry for every record delivered, in the dispatcher's
/// order; handleEventLoss likewise when events of an environment were lost (the default does
/// nothing). The record is the publisher's own object, by const reference.
///
/// Life: a receiver is counted (virtual QRBRefCounter base), created with new and held by
/// intrusive handles; its destructor is protected, so only the last release destroys it. Every
/// table entry and every delivery in progress holds a reference, so it lives until the last of
/// them lets go, and a receiver is never destroyed while a dispatcher's lock is held: its
/// destructor may use dispatchers, its own included. A raw pointer converts to a handle
/// without a word, so `dispatcher.subscribe(&localPrinter, 0)` compiles, and the last release
/// would delete an object on the stack: subscribe only receivers made with new (the first
/// adoption of one on the calling thread's stack is reported, QRBRefCounter.h). A class may be
/// a receiver of several
/// record types: it then has one count, and one handleEventLoss override serves every receiver
/// base.
///
/// Thread safety and re-entrancy: deliveries on several threads may call one receiver at the
/// same time, so a receiver guards its own state. From inside handleEvent a receiver may change
/// any dispatcher's table, its own included, deliver again, or destroy the dispatcher.
///
/// Failures: an exception from handleEvent or handleEventLoss ends that record's delivery and
/// reaches the publisher; the receiver stays subscribed.
///
/// Not supported: receivers that are not on the heap (the last release deletes them).
/// Destroying a receiver does not unsubscribe it anywhere: while a table holds it, it cannot be
/// destroyed.
template <class T>
class QRBReceiver : public virtual QRBRefCounter {
 public:
  /// A receiver with a count of 0, to be adopted by a handle at once.
  QRBReceiver();

  /// Called once per table entry for every record delivered.
  virtual void handleEvent(const T& record) = 0;
  /// Events concerning `eid` were lost; the default does nothing.
  virtual void handleEventLoss(const QRBEID& eid);

 protected:
  /// Reached only through the last release.
  ~QRBReceiver() override;
};

template <class T>
QRBReceiver<T>::QRBReceiver() = default;

template <class T>
QRBReceiver<T>::~QRBReceiver() = default;

template <class T>
void QRBReceiver<T>::handleEventLoss(const QRBEID&) {}

}  // namespace QRB
