/*
 * Defines two event records, one holding an id and the other an id and an operator name, and how
 * they are shown and carried in messages. A record's Reader and Writer are handed to its factory
 * as template arguments and must agree on field ids. Subscribing works by name:
 * addSubscriptionName puts the record's subscriptionName into a message. toInfo builds the
 * readable text from a template and named parameters.
 */
#include "QRBLibCore/QRBStartupEvents.h"

#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBMessage/QRBMessage.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

// Static objects in the order they must be built at load: each record's texts,
// then its factory, which registers itself.
const std::string QRBStartupEvent::subscriptionName = "startup_events_subscription";
const std::string QRBStartupEvent::category = "startup";

namespace {
// Nothing refers to this object by name; it exists for the registration its constructor performs,
// so it must stay even though it looks unused.
QRBDerivedParserFactoryT<QRBStartupEvent, QRBEventData, QRBStartupEvent, QRBStartupEvent::Reader,
                         QRBStartupEvent::Writer>
    startupEventFactory;
}  // namespace

// Objects in one source file are initialised from top to bottom, so a factory moved above these
// strings could run its constructor before they exist.
const std::string QRBRestartEvent::subscriptionName = "restart_subscription";
const std::string QRBRestartEvent::category = "restart";

namespace {
QRBDerivedParserFactoryT<QRBRestartEvent, QRBEventData, QRBRestartEvent, QRBRestartEvent::Reader,
                         QRBRestartEvent::Writer>
    restartEventFactory;
}  // namespace

QRBStartupEvent::QRBStartupEvent() = default;
QRBStartupEvent::QRBStartupEvent(const QRBEID& eid_) : eid(eid_) {}
QRBStartupEvent::QRBStartupEvent(const QRBStartupEvent&) = default;
QRBStartupEvent& QRBStartupEvent::operator=(const QRBStartupEvent&) = default;
QRBStartupEvent::~QRBStartupEvent() = default;

// The assignment replaces whatever info held, so it has to come before setParameter. The
// parameter's "env" must match the %env% in the template.
void QRBStartupEvent::toInfo(QRBInfo& info) const {
  info = QRBInfo("Agent started %env%", "", true);
  info.setParameter(QRBInfo(eid.toString(), "env", false));
}

int QRBStartupEvent::addSubscriptionName(QRBMessage& message) {
  return message.addSubscription(subscriptionName);
}

int QRBStartupEvent::Reader::operator()(const QRBMessageIterator& it,
                                        QRBStartupEvent& record) const {
  return readElement(it, kEnvId, record.eid, QRBGUID::Reader(), true);
}

int QRBStartupEvent::Writer::operator()(QRBMessageIterator& it,
                                        const QRBStartupEvent& record) const {
  return writeElement(it, kEnvId, record.eid, QRBGUID::Writer());
}

QRBRestartEvent::QRBRestartEvent() = default;
QRBRestartEvent::QRBRestartEvent(const QRBEID& eid_, const std::string& operatorName_)
    : eid(eid_), operatorName(operatorName_) {}
QRBRestartEvent::QRBRestartEvent(const QRBRestartEvent&) = default;
QRBRestartEvent& QRBRestartEvent::operator=(const QRBRestartEvent&) = default;
QRBRestartEvent::~QRBRestartEvent() = default;

// With operatorName "op1" and an id printed as "X", the template reads "Operator op1 at X
// started".
void QRBRestartEvent::toInfo(QRBInfo& info) const {
  info = QRBInfo("Operator %operator% at %env% started", "", true);
  info.setParameter(QRBInfo(operatorName, "operator", false));
  info.setParameter(QRBInfo(eid.toString(), "env", false));
}

int QRBRestartEvent::addSubscriptionName(QRBMessage& message) {
  return message.addSubscription(subscriptionName);
}

// A failed id read ends the call before the name is tried, and a failure of either read comes back
// as -1.
int QRBRestartEvent::Reader::operator()(const QRBMessageIterator& it,
                                        QRBRestartEvent& record) const {
  if (readElement(it, kEnvId, record.eid, QRBGUID::Reader(), true) != 0) return -1;
  if (it.readString(record.operatorName, kOperatorId) != 0) return -1;
  return 0;
}

int QRBRestartEvent::Writer::operator()(QRBMessageIterator& it,
                                        const QRBRestartEvent& record) const {
  // The id write's own nonzero result is handed back, not turned into -1 as in the Reader, so
  // compare with zero.
  const int result = writeElement(it, kEnvId, record.eid, QRBGUID::Writer());
  if (result != 0) return result;
  return it.writeString(record.operatorName, kOperatorId);
}

// Explicit instantiation generates these templates' member code for the event in this source file,
// which needs their definitions visible here.
template class QRBReceiver<QRBStartupEvent>;
template class QRBDispatcher<QRBStartupEvent>;
template class QRBLoggedEventDispatcher<QRBStartupEvent>;

template class QRBReceiver<QRBRestartEvent>;
template class QRBDispatcher<QRBRestartEvent>;
template class QRBLoggedEventDispatcher<QRBRestartEvent>;

}  // namespace QRB
