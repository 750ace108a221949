/// @file
/// QRBConnectionHandlerPrototype: the base of objects that hear about the
/// connection to the agent.
#pragma once

#include "QRBCommon/QRBRefCounter.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestErrorData.h"

namespace QRB {

/// QRBConnectionHandlerPrototype: the base of objects that hear about the
/// connection to the agent.
///
/// @code
///   class Watcher : public QRB::QRBConnectionHandlerPrototype {
///    public:
///     void reservedSlot1() override { ... }
///     void reservedSlot2() override { ... }
///     void handleDisconnect(const QRB::QRBRequestErrorData& e) override { ... }
///   };
///   boost::intrusive_ptr<QRB::QRBConnectionHandlerPrototype> w(new Watcher);
/// @endcode
///
/// The library defines only handleDisconnect, which by default ignores the
/// error it is given; the connection layer calls it. reservedSlot1 and
/// reservedSlot2 hold the places of two operations that the connection layer
/// and the modules define for themselves: the library never calls them and
/// gives them no meaning, and they must stay ahead of handleDisconnect.
///
/// Counted through a virtual QRBRefCounter base: create with new, hold by
/// handle. No state of its own, so no thread-safety concerns of its own.
///
/// Not supported: connection handlers that are not on the heap (the last
/// release deletes them); relying on the library to call the reserved slots
/// or handleDisconnect (the connection layer calls handleDisconnect; the
/// library calls nothing here).
class QRBLIBCORE_EXPORT QRBConnectionHandlerPrototype : public virtual QRBRefCounter {
 public:
  QRBConnectionHandlerPrototype();
  ~QRBConnectionHandlerPrototype() override;

  // Slot order: the two reserved operations, then handleDisconnect.
  virtual void reservedSlot1() = 0;
  virtual void reservedSlot2() = 0;
  virtual void handleDisconnect(const QRBRequestErrorData& error);
};

}  // namespace QRB
