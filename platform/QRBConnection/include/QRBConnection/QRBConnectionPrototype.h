/// @file
/// QRBConnectionPrototype: a connection of the connection layer to the agent.
#pragma once

#include "QRBCommon/QRBRefCounter.h"
#include "QRBConnection/QRBConnectionExport.h"

namespace QRB {

/// QRBConnectionPrototype: a connection of the connection layer to the agent.
///
/// Counted through a virtual QRBRefCounter base and held by intrusive handles.
/// The core library only stores and returns handles to it; what a connection
/// does belongs to the connection layer, which derives from this class.
class QRBCONNECTION_EXPORT QRBConnectionPrototype : public virtual QRBRefCounter {
 public:
  QRBConnectionPrototype();

 protected:
  ~QRBConnectionPrototype() override;
};

}  // namespace QRB
