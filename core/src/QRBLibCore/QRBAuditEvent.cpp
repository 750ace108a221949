/*
 * Carries an audit record between memory, message fields and readable text. Writer and Reader
 * share the field ids and agree on what is required: user and operation decide the result, while
 * note, address, environment and extra code may be missing. For the text, toInfo takes its verb
 * from operationName and falls back to the bare number for codes outside the table.
 */
#include "QRBLibCore/QRBAuditEvent.h"

#include <map>

#include "QRBCommon/QRBText.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBIPCodec.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBMessage/QRBMessage.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

// Static objects in the order they must be built at load: the texts, the
// operation-name table, then the factory, which registers itself.
const std::string QRBAuditEvent::subscriptionName = "audit_events_subscription";
const std::string QRBAuditEvent::category = "audit";

namespace {

// Filled once at load and only read afterwards, so lookups need no lock.
const std::map<std::int32_t, std::string> operationNames = {
    {QRBAuditEvent::OperationLogon, "logon"},
    {QRBAuditEvent::OperationLogoff, "logoff"},
    {QRBAuditEvent::OperationExpired, "expired"},
    {QRBAuditEvent::OperationTerminated, "terminated"},
    {QRBAuditEvent::OperationLogonFailed, "logon_failed"},
};

QRBDerivedParserFactoryT<QRBAuditEvent, QRBEventData, QRBAuditEvent, QRBAuditEvent::Reader,
                         QRBAuditEvent::Writer>
    auditEventFactory;

}  // namespace

QRBAuditEvent::QRBAuditEvent() : operation(OperationNone), extraCode(-1) {}
QRBAuditEvent::QRBAuditEvent(const QRBAuditEvent&) = default;
QRBAuditEvent& QRBAuditEvent::operator=(const QRBAuditEvent&) = default;
QRBAuditEvent::~QRBAuditEvent() = default;

const char* QRBAuditEvent::operationName() const {
  const auto it = operationNames.find(operation);
  // The pointer refers into the static table, so callers must not free it, and must test for
  // nullptr, which a fresh record's OperationNone also gives.
  return it == operationNames.end() ? nullptr : it->second.c_str();
}

void QRBAuditEvent::toInfo(QRBInfo& info) const {
  info = QRBInfo("User %user% from %ip% was performed %op%", "", true);
  info.setParameter(QRBInfo(user, "user", false));
  info.setParameter(QRBInfo(ip.toString(), "ip", false));
  const char* name = operationName();
  info.setParameter(
      QRBInfo(name != nullptr ? std::string(name) : "unknown operation " + intToStr(operation),
              "op", false));
  // The placeholder is added together with its parameter, so a record without an environment
  // doesn't end in an unfilled %env%.
  if (eid.isValid()) {
    info.addToMessage(" on %env%");
    info.setParameter(QRBEnvInfo(eid));
  }
}

int QRBAuditEvent::addSubscriptionName(QRBMessage& message) {
  return message.addSubscription(subscriptionName);
}

int QRBAuditEvent::Reader::operator()(const QRBMessageIterator& it, QRBAuditEvent& record) const {
  // The optional fields: their results are deliberately ignored.
  it.readString(record.note, kNoteId);
  readElement(it, kIpId, record.ip, QRBIPReader(), true);
  readElement(it, kEnvId, record.eid, QRBGUID::Reader(), true);
  // Reset first, so that a reused record doesn't keep its previous code when the field is absent.
  record.extraCode = -1;
  it.readInt(record.extraCode, kExtraCodeId);

  int result = it.readString(record.user, kUserId);
  if (result != 0) return result;
  std::int32_t code = 0;
  result = it.readInt(code, kOperationId);
  // Stored only after a successful read; on failure the old operation stays, though user and the
  // optional fields may already have changed.
  if (result == 0) record.operation = code;
  return result;
}

int QRBAuditEvent::Writer::operator()(QRBMessageIterator& it, const QRBAuditEvent& record) const {
  // Absent optional fields are left out; failures to write them are ignored.
  if (!record.note.empty()) it.writeString(record.note, kNoteId);
  if (!record.ip.isAny()) writeElement(it, kIpId, record.ip, QRBIPWriter());
  if (record.eid.isValid()) writeElement(it, kEnvId, record.eid, QRBGUID::Writer());
  // -1 marks "no code" and is never sent; Reader restores it by its reset, while 0 is written like
  // other codes.
  if (record.extraCode != -1) it.writeInt(record.extraCode, kExtraCodeId);

  const int result = it.writeString(record.user, kUserId);
  // Stopping here leaves the fields already written in the message, so a failed write isn't
  // undone.
  if (result != 0) return result;
  return it.writeInt(record.operation, kOperationId);
}

template class QRBReceiver<QRBAuditEvent>;

// Unlike the receiver, instantiated whole above, the dispatchers get only their constructors and
// destructors here.
template QRBDispatcher<QRBAuditEvent>::QRBDispatcher();
template QRBDispatcher<QRBAuditEvent>::~QRBDispatcher();
template QRBLoggedEventDispatcher<QRBAuditEvent>::QRBLoggedEventDispatcher();
template QRBLoggedEventDispatcher<QRBAuditEvent>::~QRBLoggedEventDispatcher();

}  // namespace QRB
