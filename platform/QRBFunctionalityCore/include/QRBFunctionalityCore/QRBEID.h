/// @file
/// QRBEID: the identifier of an environment (a host, container or virtual
/// machine).
#pragma once

#include <string>

#include "QRBCore/QRBGUIDBase.h"  // IWYU pragma: export
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

/// QRBEID: the identifier of an environment (a host, container or virtual
/// machine). A GUID value: copied freely, ordered, printed in the canonical
/// GUID text form. A default EID is invalid and prints as all zeros.
///
/// @code
///   QRB::QRBEID host = QRB::QRBEID::generate();
///   QRB::QRBEID parsed;
///   bool ok = QRB::QRBEID::fromString(host.toString(), parsed);   // true
/// @endcode
class QRBFUNCTIONALITYCORE_EXPORT QRBEID : public QRBGUIDBase {
 public:
  QRBEID() = default;
  explicit QRBEID(const QRBGUIDBase& guid) : QRBGUIDBase(guid) {}

  /// Refuses anything but the canonical text with false, leaving `out` as it was.
  static bool fromString(const std::string& text, QRBEID& out);
  static QRBEID generate();
};

}  // namespace QRB
