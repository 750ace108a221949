/// @file
/// QRBEnv: the agent's record of one environment, as the environment cache
/// keeps it.
#pragma once

#include <array>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBEnvConfig;
class QRBVEnvConfig;

/// QRBEnv: the agent's record of one environment, as the environment cache
/// keeps it.
///
/// @code
///   QRB::QRBEnv env(eid, boost::make_shared<QRB::QRBEnvConfig>(nullptr, 0));
///   env.setParentEID(host);
///   env.setStatus(QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusRunning, 0));
///   cache->insert(env);
/// @endcode
///
/// A new record has: an invalid parent EID (no parent known), status
/// QRBEnvStatus(0, 0) ("no status known yet"), AlertNone for every alert reason
/// 0 to 4, and the configurations it was made with (the virtual configuration
/// may be an empty handle).
///
/// A value: copies share the configuration objects, which are const and never
/// copied. The setters return 0, and -1 for an alert reason outside 0 to 4
/// (which changes nothing); getAlertType gives AlertNone for such a reason.
class QRBFUNCTIONALITYCORE_EXPORT QRBEnv {
 public:
  using ConfigHandle = boost::shared_ptr<const QRBEnvConfig>;
  using VirtualConfigHandle = boost::shared_ptr<const QRBVEnvConfig>;

  QRBEnv(const QRBEID& eid, ConfigHandle config, VirtualConfigHandle virtualConfig = {});
  QRBEnv(const QRBEnv& other);
  QRBEnv& operator=(const QRBEnv& other);
  ~QRBEnv();

  const QRBEID& getEID() const { return eid; }
  const QRBEID& getParentEID() const { return parentEID; }
  int setParentEID(const QRBEID& parent);

  const QRBEnvStatus& getStatus() const { return status; }
  int setStatus(const QRBEnvStatus& value);

  QRBAlertData::AlertType getAlertType(int reason) const;
  int setAlertType(int reason, QRBAlertData::AlertType type);

  const ConfigHandle& getConfig() const { return config; }
  const VirtualConfigHandle& getVirtualConfig() const { return virtualConfig; }

 private:
  QRBEID eid;
  QRBEID parentEID;
  QRBEnvStatus status;
  std::array<QRBAlertData::AlertType, QRBAlertData::kReasonCount> alertTypes;
  ConfigHandle config;
  VirtualConfigHandle virtualConfig;
};

}  // namespace QRB
