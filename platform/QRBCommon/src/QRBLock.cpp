/*
 * Passes const lock and unlock to the mutex, so const objects can lock too.
 */
#include "QRBCommon/QRBLock.h"

namespace QRB {

QRBLock::QRBLock() = default;
QRBLock::~QRBLock() = default;

void QRBLock::lock() const { mutex.lock(); }
void QRBLock::unlock() const { mutex.unlock(); }

}  // namespace QRB
