/*
 * Carries an alert, an environment id plus a severity, between a record in memory, a message
 * element and readable text. The three record kinds share the same read, write and text helpers,
 * so their common fields have one layout; only the resource kind adds a field, the counter name,
 * which comes after the shared ones. Readers report any failure as -1, while writers pass on the
 * first nonzero result. Each toInfo builds a template with named parameters, which QRBInfo::render
 * later puts together.
 */
#include "QRBFunctionalityCore/QRBAlertData.h"

#include "QRBCommon/QRBText.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {
namespace {

// The fields every alert shares: the environment, then the type.
int readAlertFields(const QRBMessageIterator& it, QRBAlertData& record) {
  // Fields go straight into `record` as they are read: when the type then proves missing or
  // unknown, the id may already have been replaced, so a record whose read failed must not be
  // used.
  if (readElement(it, QRBAlertData::kEnvId, record.eid, QRBGUID::Reader(), true) != 0) return -1;
  // The number stays a plain integer until isKnownType has accepted it; only then is it cast to
  // the enum.
  std::int32_t type = QRBAlertData::AlertNone;
  if (it.readInt(type, QRBAlertData::kAlertTypeId) != 0) return -1;
  // An unknown number would be stored as a severity nobody can interpret.
  if (!QRBAlertData::isKnownType(type)) return -1;
  record.type = static_cast<QRBAlertData::AlertType>(type);
  return 0;
}

int writeAlertFields(QRBMessageIterator& it, const QRBAlertData& record) {
  // A failure of the type below does not take back the id written here.
  const int result = writeElement(it, QRBAlertData::kEnvId, record.eid, QRBGUID::Writer());
  if (result != 0) return result;
  return it.writeInt(record.type, QRBAlertData::kAlertTypeId);
}

void setAlertInfo(QRBInfo& info, const char* text, const QRBAlertData& record) {
  // The assignment replaces the whole object, earlier parameters included, so it must come before
  // every setParameter call, also those a caller adds afterwards.
  info = QRBInfo(text, "", true);
  // Parameter names must match the placeholders in `text`, or render leaves these as they stand.
  // With AlertWarning, "Alert level %alert_type% on %env%" becomes "Alert level warning on " and
  // the id.
  info.setParameter(QRBInfo(QRBAlertData::typeName(record.type), "alert_type", true));
  info.setParameter(QRBInfo(record.eid.toString(), "env", false));
}

}  // namespace

QRBAlertData::QRBAlertData() : type(AlertNone) {}
QRBAlertData::QRBAlertData(const QRBEID& eid_, AlertType type_) : eid(eid_), type(type_) {}
QRBAlertData::QRBAlertData(const QRBAlertData&) = default;
QRBAlertData& QRBAlertData::operator=(const QRBAlertData&) = default;
QRBAlertData::~QRBAlertData() = default;

void QRBAlertData::toInfo(QRBInfo& info) const {
  setAlertInfo(info, "Alert level %alert_type% on %env%", *this);
}

std::string QRBAlertData::typeName(std::int32_t type) {
  switch (type) {
    case AlertNone:
      return "none";
    case AlertInfo:
      return "info";
    case AlertWarning:
      return "warning";
    case AlertCritical:
      return "critical";
    default:
      // A number outside the enum still shows up in the text instead of being hidden behind a
      // fixed word.
      return intToStr(type);
  }
}

bool QRBAlertData::isKnownType(std::int32_t type) {
  // A range test: it is right only while the enumerators run without gaps from AlertNone to
  // AlertCritical.
  return type >= AlertNone && type <= AlertCritical;
}

int QRBAlertData::Reader::operator()(const QRBMessageIterator& it, QRBAlertData& record) const {
  return readAlertFields(it, record);
}

int QRBAlertData::Writer::operator()(QRBMessageIterator& it, const QRBAlertData& record) const {
  return writeAlertFields(it, record);
}

QRBResourceAlertData::QRBResourceAlertData() = default;
QRBResourceAlertData::QRBResourceAlertData(const QRBEID& eid_, AlertType type_,
                                           const std::string& counterName_)
    : QRBAlertData(eid_, type_), counterName(counterName_) {}
QRBResourceAlertData::QRBResourceAlertData(const QRBResourceAlertData&) = default;
QRBResourceAlertData& QRBResourceAlertData::operator=(const QRBResourceAlertData&) = default;
QRBResourceAlertData::~QRBResourceAlertData() = default;

void QRBResourceAlertData::toInfo(QRBInfo& info) const {
  setAlertInfo(info, "Resource alert level %alert_type% on %env% for %counter%", *this);
  info.setParameter(QRBInfo(counterName, "counter", false));
}

int QRBResourceAlertData::Reader::operator()(const QRBMessageIterator& it,
                                             QRBResourceAlertData& record) const {
  if (readAlertFields(it, record) != 0) return -1;
  if (it.readString(record.counterName, kCounterNameId) != 0) return -1;
  return 0;
}

int QRBResourceAlertData::Writer::operator()(QRBMessageIterator& it,
                                             const QRBResourceAlertData& record) const {
  const int result = writeAlertFields(it, record);
  // Without this return, a successful write of the counter name would hide the earlier failure.
  if (result != 0) return result;
  return it.writeString(record.counterName, kCounterNameId);
}

QRBServerGroupAlertData::QRBServerGroupAlertData() = default;
QRBServerGroupAlertData::QRBServerGroupAlertData(const QRBEID& eid_, AlertType type_)
    : QRBAlertData(eid_, type_) {}
QRBServerGroupAlertData::QRBServerGroupAlertData(const QRBServerGroupAlertData&) = default;
QRBServerGroupAlertData& QRBServerGroupAlertData::operator=(const QRBServerGroupAlertData&) =
    default;
QRBServerGroupAlertData::~QRBServerGroupAlertData() = default;

void QRBServerGroupAlertData::toInfo(QRBInfo& info) const {
  setAlertInfo(info, "Server group alert level %alert_type% on %env%", *this);
}

int QRBServerGroupAlertData::Reader::operator()(const QRBMessageIterator& it,
                                                QRBServerGroupAlertData& record) const {
  return readAlertFields(it, record);
}

int QRBServerGroupAlertData::Writer::operator()(QRBMessageIterator& it,
                                                const QRBServerGroupAlertData& record) const {
  return writeAlertFields(it, record);
}

}  // namespace QRB
