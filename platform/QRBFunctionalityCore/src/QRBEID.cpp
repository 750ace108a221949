/*
 * Makes QRBEID values through QRBGUIDBase; text that does not parse leaves `out` unchanged.
 */
#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {

bool QRBEID::fromString(const std::string& text, QRBEID& out) {
  QRBGUIDBase guid;
  if (!QRBGUIDBase::fromString(text, guid)) return false;
  out = QRBEID(guid);
  return true;
}

QRBEID QRBEID::generate() { return QRBEID(QRBGUIDBase::generate()); }

}  // namespace QRB
