/// @file
/// QRBEnvStatus: the status of an environment and the transition it is in, a
/// pair of signed 32-bit numbers, with its message encoding.
#pragma once

#include <cstdint>

#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBMessageIterator;

/// QRBEnvStatus: the status of an environment and the transition it is in, a
/// pair of signed 32-bit numbers, with its message encoding.
///
/// @code
///   QRB::QRBEnvStatus status(QRB::QRBEnvStatus::StatusRunning, 0);
///   QRB::writeElement(it, 1312, status, QRB::QRBEnvStatus::Writer());
///   if (status.isAbsent()) { /* the environment is gone */ }
/// @endcode
///
/// QRBEnvStatus(0, 0), which is also the default, means "no status known yet".
/// The transition is carried as given; its values belong to the agent.
///
/// Encoding: the status element holds two integer values, 1313 the status and
/// 1314 the transition; the writer types the element as namespace 280, type 185.
/// The reader needs both values: when either is missing (or is not an integer)
/// it returns -1 and leaves the object as it was.
///
/// A value type; concurrent use of one object is the caller's concern.
class QRBFUNCTIONALITYCORE_EXPORT QRBEnvStatus {
 public:
  enum : std::int32_t {
    StatusUnknown = 0,
    StatusRunning = 1,
    StatusStopped = 2,
    StatusPaused = 3,
    StatusSuspended = 4,
    /// The environment no longer exists on the host that reports it.
    StatusAbsent = 5,
  };

  static constexpr std::uint32_t kStatusId = 1313;
  static constexpr std::uint32_t kTransitionId = 1314;

  QRBEnvStatus() : status(StatusUnknown), transition(0) {}
  QRBEnvStatus(int status_, int transition_) : status(status_), transition(transition_) {}

  int getStatus() const { return status; }
  int getTransition() const { return transition; }
  /// Nonzero when the status reports the environment gone.
  int isAbsent() const { return status == StatusAbsent ? 1 : 0; }

  bool operator==(const QRBEnvStatus& other) const {
    return status == other.status && transition == other.transition;
  }
  bool operator!=(const QRBEnvStatus& other) const { return !(*this == other); }

  struct QRBFUNCTIONALITYCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBEnvStatus& value) const;
  };

  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 185; }
    int operator()(QRBMessageIterator& it, const QRBEnvStatus& value) const;
  };

 private:
  std::int32_t status;
  std::int32_t transition;
};

}  // namespace QRB
