/// @file
/// QRBLock: the re-entrant lock of the common runtime, and QRBLockGuard, the
/// scoped holder that releases it on every path, exceptions included.
///
/// @code
///   mutable QRB::QRBLock lock;
///   { QRB::QRBLockGuard guard(lock); ... }   // may be taken again inside
/// @endcode
///
/// A thread that holds the lock may lock it again and must unlock it as often.
/// lock() and unlock() are const so that const members can guard their reads.
#pragma once

#include <mutex>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

/// The re-entrant lock of the common runtime.
/// @see QRBLock.h
class QRBCOMMON_EXPORT QRBLock {
 public:
  QRBLock();
  ~QRBLock();
  QRBLock(const QRBLock&) = delete;
  QRBLock& operator=(const QRBLock&) = delete;

  void lock() const;
  void unlock() const;

 private:
  mutable std::recursive_mutex mutex;
};

/// The scoped holder of a QRBLock that releases it on every path, exceptions included.
/// @see QRBLock.h
class QRBLockGuard {
 public:
  explicit QRBLockGuard(const QRBLock& lock) : held(lock) { held.lock(); }
  ~QRBLockGuard() { held.unlock(); }
  QRBLockGuard(const QRBLockGuard&) = delete;
  QRBLockGuard& operator=(const QRBLockGuard&) = delete;

 private:
  const QRBLock& held;
};

}  // namespace QRB
