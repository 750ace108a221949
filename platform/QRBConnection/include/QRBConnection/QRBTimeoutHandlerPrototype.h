/// @file
/// QRBTimeoutHandlerPrototype: the base of objects the connection layer tells
/// when a time-out it keeps for them expires.
#pragma once

#include <cstdint>

#include "QRBCommon/QRBRefCounter.h"
#include "QRBConnection/QRBConnectionExport.h"

namespace QRB {

/// QRBTimeoutHandlerPrototype: the base of objects the connection layer tells
/// when a time-out it keeps for them expires.
///
/// Counted through a virtual QRBRefCounter base, so a class that derives from it
/// and from QRBRefCounter again has one count. Its only virtual operation is
/// timeoutEvent; the meaning of the two numbers belongs to the connection layer
/// (here: the time-out's identifier and the number of times it has fired).
class QRBCONNECTION_EXPORT QRBTimeoutHandlerPrototype : public virtual QRBRefCounter {
 public:
  QRBTimeoutHandlerPrototype();

  virtual void timeoutEvent(std::int64_t timeoutId, std::uint32_t count) = 0;

 protected:
  virtual ~QRBTimeoutHandlerPrototype();
};

}  // namespace QRB
