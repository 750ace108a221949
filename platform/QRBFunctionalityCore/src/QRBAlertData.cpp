#include "QRBFunctionalityCore/QRBAlertData.h"

namespace QRB {

QRBAlertData::QRBAlertData() : type(AlertNone) {}
QRBAlertData::QRBAlertData(const QRBEID& eid_, AlertType type_) : eid(eid_), type(type_) {}
QRBAlertData::QRBAlertData(const QRBAlertData&) = default;
QRBAlertData& QRBAlertData::operator=(const QRBAlertData&) = default;
QRBAlertData::~QRBAlertData() = default;

QRBResourceAlertData::QRBResourceAlertData() = default;
QRBResourceAlertData::QRBResourceAlertData(const QRBEID& eid_, AlertType type_,
                                           const std::string& counterName_)
    : QRBAlertData(eid_, type_), counterName(counterName_) {}
QRBResourceAlertData::QRBResourceAlertData(const QRBResourceAlertData&) = default;
QRBResourceAlertData& QRBResourceAlertData::operator=(const QRBResourceAlertData&) = default;
QRBResourceAlertData::~QRBResourceAlertData() = default;

QRBServerGroupAlertData::QRBServerGroupAlertData() = default;
QRBServerGroupAlertData::QRBServerGroupAlertData(const QRBEID& eid_, AlertType type_)
    : QRBAlertData(eid_, type_) {}
QRBServerGroupAlertData::QRBServerGroupAlertData(const QRBServerGroupAlertData&) = default;
QRBServerGroupAlertData& QRBServerGroupAlertData::operator=(const QRBServerGroupAlertData&) = default;
QRBServerGroupAlertData::~QRBServerGroupAlertData() = default;

}  // namespace QRB
