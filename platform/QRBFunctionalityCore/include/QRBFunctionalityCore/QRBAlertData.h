/// @file
/// Alert records: an alert raised or changed for one environment, with their
/// message encoding and rendering.
///
/// @code
///   QRB::QRBResourceAlertData alert(eid, QRB::QRBAlertData::AlertWarning,
///                                   "counter_cpu_share_used");
///   QRB::writeTypedValue(it, alert, QRB::QRBResourceAlertData::Writer());
///   QRB::QRBInfo info;
///   alert.toInfo(info);   // "Resource alert level warning on <eid> for counter_cpu_share_used"
/// @endcode
///
/// QRBAlertData carries the environment and the alert's type;
/// QRBResourceAlertData adds the name of the resource counter that crossed its
/// limit ("counter_cpu_share_used", ...); QRBServerGroupAlertData concerns the
/// environment's server group. Both derive from QRBAlertData, so a dispatcher of
/// alerts also delivers them.
///
/// An environment record keeps one alert type per AlertReason; which reason an
/// alert counts for is decided by its receiver (the environment-cache updater).
///
/// Encoding, on the record's own element:
/// @code{.unparsed}
///   1866  child element, the environment (a GUID, QRBGUID)
///   2300  integer value, the alert type (0 none .. 3 critical)
///   2301  text value, the counter name (resource alerts only)
/// @endcode
/// Writers type the element in namespace 298 ("agent"): type 390 "alert",
/// 391 "resource_alert", 392 "server_group_alert". Readers read the fields in
/// that order and return -1 at the first one that is missing, of the wrong
/// kind or malformed; an alert type outside AlertNone..AlertCritical is refused
/// too. Fields read before a failure keep their new values. No library
/// registers parser factories for them: a module that builds alerts by type
/// name registers its own (qrbreplay does, in tools/qrbreplay/replay/AlertFactories.h).
///
/// Rendering (toInfo), placeholders filled in this order:
/// @code{.unparsed}
///   QRBAlertData             "Alert level %alert_type% on %env%"
///   QRBResourceAlertData     "Resource alert level %alert_type% on %env% for %counter%"
///   QRBServerGroupAlertData  "Server group alert level %alert_type% on %env%"
/// @endcode
/// "alert_type" is typeName(type), a localizable word (flag true); "env" is
/// the EID text and "counter" the counter name, plain values (flag false).
///
/// Records are values; concurrent use of one object is the caller's concern.
#pragma once

#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBMessageIterator;

class QRBFUNCTIONALITYCORE_EXPORT QRBAlertData : public QRBEventData {
 public:
  /// Severity of an alert; AlertNone means no alert is raised.
  enum AlertType : std::int32_t {
    AlertNone = 0,
    AlertInfo = 1,
    AlertWarning = 2,
    AlertCritical = 3
  };
  /// What an alert is about; an environment keeps one AlertType per reason.
  enum AlertReason : std::int32_t {
    ReasonGeneric = 0,
    ReasonServerGroup = 1,
    ReasonCpu = 2,
    ReasonMemory = 3,
    ReasonDisk = 4,
  };
  static constexpr int kReasonCount = 5;

  static constexpr std::uint32_t kEnvId = 1866;
  static constexpr std::uint32_t kAlertTypeId = 2300;
  static constexpr std::uint32_t kCounterNameId = 2301;

  QRBAlertData();
  QRBAlertData(const QRBEID& eid, AlertType type);
  QRBAlertData(const QRBAlertData& other);
  QRBAlertData& operator=(const QRBAlertData& other);

  void toInfo(QRBInfo& info) const override;
  ~QRBAlertData() override;

  /// "none", "info", "warning", "critical"; any other number in decimal.
  static std::string typeName(std::int32_t type);
  /// True for AlertNone..AlertCritical.
  static bool isKnownType(std::int32_t type);

  struct QRBFUNCTIONALITYCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBAlertData& record) const;
  };
  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 390; }
    int operator()(QRBMessageIterator& it, const QRBAlertData& record) const;
  };

  QRBEID eid;
  AlertType type;
};

class QRBFUNCTIONALITYCORE_EXPORT QRBResourceAlertData : public QRBAlertData {
 public:
  QRBResourceAlertData();
  QRBResourceAlertData(const QRBEID& eid, AlertType type, const std::string& counterName);
  QRBResourceAlertData(const QRBResourceAlertData& other);
  QRBResourceAlertData& operator=(const QRBResourceAlertData& other);

  void toInfo(QRBInfo& info) const override;
  ~QRBResourceAlertData() override;

  struct QRBFUNCTIONALITYCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBResourceAlertData& record) const;
  };
  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 391; }
    int operator()(QRBMessageIterator& it, const QRBResourceAlertData& record) const;
  };

  std::string counterName;
};

class QRBFUNCTIONALITYCORE_EXPORT QRBServerGroupAlertData : public QRBAlertData {
 public:
  QRBServerGroupAlertData();
  QRBServerGroupAlertData(const QRBEID& eid, AlertType type);
  QRBServerGroupAlertData(const QRBServerGroupAlertData& other);
  QRBServerGroupAlertData& operator=(const QRBServerGroupAlertData& other);

  void toInfo(QRBInfo& info) const override;
  ~QRBServerGroupAlertData() override;

  /// The fields and their layout are those of QRBAlertData; only the element's
  /// type differs.
  struct QRBFUNCTIONALITYCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBServerGroupAlertData& record) const;
  };
  /// @copydoc Reader
  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 392; }
    int operator()(QRBMessageIterator& it, const QRBServerGroupAlertData& record) const;
  };
};

}  // namespace QRB
