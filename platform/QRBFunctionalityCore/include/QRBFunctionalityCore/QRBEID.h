/// @file
/// QRBEID: the identifier of an environment (a host, container or virtual
/// machine).
#pragma once

#include <optional>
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
///   std::optional<QRB::QRBEID> vm = QRB::QRBEID::fromString(text);   // empty if refused
/// @endcode
class QRBFUNCTIONALITYCORE_EXPORT QRBEID : public QRBGUIDBase {
 public:
  QRBEID() = default;
  explicit QRBEID(const QRBGUIDBase& guid) : QRBGUIDBase(guid) {}

  /// Accepts the canonical text in either case (as QRBGUIDBase does) and refuses anything else
  /// with false, leaving `out` as it was; toString() always gives the lower-case form.
  static bool fromString(const std::string& text, QRBEID& out);
  /// The same, as a value: empty when the text is refused.
  static std::optional<QRBEID> fromString(const std::string& text) {
    QRBEID parsed;
    if (!fromString(text, parsed)) return std::nullopt;
    return parsed;
  }
  static QRBEID generate();
};

}  // namespace QRB
