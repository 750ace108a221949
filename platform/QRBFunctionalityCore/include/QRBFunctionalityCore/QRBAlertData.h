// Alert records: an alert raised or changed for one environment.
//
// QRBAlertData carries the environment and the alert's type;
// QRBResourceAlertData adds the name of the resource counter that crossed its
// limit ("counter_cpu_share_used", ...); QRBServerGroupAlertData concerns the
// environment's server group. Both derive from QRBAlertData, so a dispatcher of
// alerts also delivers them.
//
// An environment record keeps one alert type per AlertReason; which reason an
// alert counts for is decided by its receiver (the environment-cache updater).
#pragma once

#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"

namespace QRB {

class QRBFUNCTIONALITYCORE_EXPORT QRBAlertData : public QRBEventData {
 public:
  // Severity of an alert; AlertNone means no alert is raised.
  enum AlertType : std::int32_t { AlertNone = 0, AlertInfo = 1, AlertWarning = 2, AlertCritical = 3 };
  // What an alert is about; an environment keeps one AlertType per reason.
  enum AlertReason : std::int32_t {
    ReasonGeneric = 0,
    ReasonServerGroup = 1,
    ReasonCpu = 2,
    ReasonMemory = 3,
    ReasonDisk = 4,
  };
  static constexpr int kReasonCount = 5;

  QRBAlertData();
  QRBAlertData(const QRBEID& eid, AlertType type);
  QRBAlertData(const QRBAlertData& other);
  QRBAlertData& operator=(const QRBAlertData& other);
  ~QRBAlertData() override;

  QRBEID eid;
  AlertType type;
};

class QRBFUNCTIONALITYCORE_EXPORT QRBResourceAlertData : public QRBAlertData {
 public:
  QRBResourceAlertData();
  QRBResourceAlertData(const QRBEID& eid, AlertType type, const std::string& counterName);
  QRBResourceAlertData(const QRBResourceAlertData& other);
  QRBResourceAlertData& operator=(const QRBResourceAlertData& other);
  ~QRBResourceAlertData() override;

  std::string counterName;
};

class QRBFUNCTIONALITYCORE_EXPORT QRBServerGroupAlertData : public QRBAlertData {
 public:
  QRBServerGroupAlertData();
  QRBServerGroupAlertData(const QRBEID& eid, AlertType type);
  QRBServerGroupAlertData(const QRBServerGroupAlertData& other);
  QRBServerGroupAlertData& operator=(const QRBServerGroupAlertData& other);
  ~QRBServerGroupAlertData() override;
};

}  // namespace QRB
