#include "QRBFunctionalityCore/QRBEnv.h"

#include <utility>

namespace QRB {

QRBEnv::QRBEnv(const QRBEID& eid_, ConfigHandle config_, VirtualConfigHandle virtualConfig_)
    : eid(eid_), status(0, 0), config(std::move(config_)), virtualConfig(std::move(virtualConfig_)) {
  alertTypes.fill(QRBAlertData::AlertNone);
}

QRBEnv::QRBEnv(const QRBEnv&) = default;

namespace {

// Takes `from` into `to` unless `to` holds it already (the same object and the
// same owner). A record written back over a copy of itself shares its
// configurations: the counts are spared a rise and fall for nothing.
template <class Handle>
void share(Handle& to, const Handle& from) {
  if (to.get() == from.get() && !to.owner_before(from) && !from.owner_before(to)) return;
  to = from;
}

}  // namespace

QRBEnv& QRBEnv::operator=(const QRBEnv& other) {
  eid = other.eid;
  parentEID = other.parentEID;
  status = other.status;
  alertTypes = other.alertTypes;
  share(config, other.config);
  share(virtualConfig, other.virtualConfig);
  return *this;
}

QRBEnv::~QRBEnv() = default;

int QRBEnv::setParentEID(const QRBEID& parent) {
  parentEID = parent;
  return 0;
}

int QRBEnv::setStatus(const QRBEnvStatus& value) {
  status = value;
  return 0;
}

QRBAlertData::AlertType QRBEnv::getAlertType(int reason) const {
  // A reason out of range reads as AlertNone, just like one without an alert; only setAlertType
  // reports it, with -1.
  if (reason < 0 || reason >= QRBAlertData::kReasonCount) return QRBAlertData::AlertNone;
  return alertTypes[static_cast<std::size_t>(reason)];
}

int QRBEnv::setAlertType(int reason, QRBAlertData::AlertType type) {
  if (reason < 0 || reason >= QRBAlertData::kReasonCount) return -1;
  alertTypes[static_cast<std::size_t>(reason)] = type;
  return 0;
}

}  // namespace QRB
