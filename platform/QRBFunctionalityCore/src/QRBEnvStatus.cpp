/*
 * Reads and writes an environment status as two integers, status and transition, each under its
 * own id.
 */
#include "QRBFunctionalityCore/QRBEnvStatus.h"

#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

int QRBEnvStatus::Reader::operator()(const QRBMessageIterator& it, QRBEnvStatus& value) const {
  std::int32_t status = 0;
  std::int32_t transition = 0;
  if (it.readInt(status, kStatusId) != 0) return -1;
  if (it.readInt(transition, kTransitionId) != 0) return -1;
  // Assigned only once both integers are read, so a failed read leaves `value` untouched.
  value = QRBEnvStatus(status, transition);
  return 0;
}

int QRBEnvStatus::Writer::operator()(QRBMessageIterator& it, const QRBEnvStatus& value) const {
  const int result = it.writeInt(value.status, kStatusId);
  if (result != 0) return result;
  return it.writeInt(value.transition, kTransitionId);
}

}  // namespace QRB
