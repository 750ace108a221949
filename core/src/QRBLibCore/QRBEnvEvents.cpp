/*
 * Defines two event records, one for a changed environment configuration and one for a changed
 * environment status, and moves them between messages and subscribers. Each record has a Reader
 * that fills it from message elements, a Writer that emits elements under the same ids, and a
 * file-local factory that ties both to the record type. A field added to one of the pair therefore
 * belongs in the other. The text form and the subscription name of each record are produced here
 * too, and the dispatcher templates are instantiated for both at the end.
 */
#include "QRBLibCore/QRBEnvEvents.h"

#include <utility>

#include "QRBCommon/QRBText.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBMessage/QRBMessage.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

// Static objects in the order they must be built at load: each record's texts,
// then its factory, which registers itself.
const std::string QRBEnvConfigEvent::subscriptionName = "env_config_subscription";
const std::string QRBEnvConfigEvent::category = "env_config";

namespace {
QRBDerivedParserFactoryT<QRBEnvConfigEvent, QRBEventData, QRBEnvConfigEvent,
                         QRBEnvConfigEvent::Reader, QRBEnvConfigEvent::Writer>
    envConfigEventFactory;
}  // namespace

const std::string QRBEnvStatusEvent::subscriptionName = "env_status_subscription";
const std::string QRBEnvStatusEvent::category = "env_status";

namespace {
QRBDerivedParserFactoryT<QRBEnvStatusEvent, QRBEventData, QRBEnvStatusEvent,
                         QRBEnvStatusEvent::Reader, QRBEnvStatusEvent::Writer>
    envStatusEventFactory;
}  // namespace

QRBEnvConfigEvent::QRBEnvConfigEvent() = default;
// The configurations are shared with the caller, not copied, and either handle may be null. Taking
// the handles by value and moving them in avoids a second reference count change.
QRBEnvConfigEvent::QRBEnvConfigEvent(const QRBEID& eid_, const QRBEID& sourceEID_,
                                     boost::shared_ptr<const QRBEnvConfig> config_,
                                     boost::shared_ptr<const QRBVEnvConfig> virtualConfig_)
    : eid(eid_),
      sourceEID(sourceEID_),
      config(std::move(config_)),
      virtualConfig(std::move(virtualConfig_)) {}
// A copy shares the configuration objects with its source; they are held as const, so neither
// record can alter them through its handle.
QRBEnvConfigEvent::QRBEnvConfigEvent(const QRBEnvConfigEvent&) = default;
QRBEnvConfigEvent& QRBEnvConfigEvent::operator=(const QRBEnvConfigEvent&) = default;
QRBEnvConfigEvent::~QRBEnvConfigEvent() = default;

namespace {

// Both empty, or both set with equal contents.
template <class Config>
bool sameConfig(const boost::shared_ptr<const Config>& a,
                const boost::shared_ptr<const Config>& b) {
  if (!a || !b) return !a && !b;
  // Contents are compared, not addresses, so two records read separately from equal messages can
  // still be equal.
  return *a == *b;
}

}  // namespace

// The identifiers come first, so configuration contents are compared only when both match.
bool QRBEnvConfigEvent::operator==(const QRBEnvConfigEvent& other) const {
  return eid == other.eid && sourceEID == other.sourceEID && sameConfig(config, other.config) &&
         sameConfig(virtualConfig, other.virtualConfig);
}

// Replaces whatever info held. The parameter name "env" has to match the %env% placeholder in the
// text.
void QRBEnvConfigEvent::toInfo(QRBInfo& info) const {
  info = QRBInfo("Environment %env% config changed", "", true);
  info.setParameter(QRBInfo(eid.toString(), "env", false));
}

int QRBEnvConfigEvent::addSubscriptionName(QRBMessage& message) {
  return message.addSubscription(subscriptionName);
}

// Returns -1 when either required identifier can't be read, whatever code readElement gave. Fields
// read before the failure stay in the record, so its contents count only after a 0.
int QRBEnvConfigEvent::Reader::operator()(const QRBMessageIterator& it,
                                          QRBEnvConfigEvent& record) const {
  if (readElement(it, kEnvId, record.eid, QRBGUID::Reader(), true) != 0) return -1;
  if (readElement(it, kSourceEnvId, record.sourceEID, QRBGUID::Reader(), true) != 0) return -1;
  // Both configurations are optional: a missing element leaves its handle as
  // it was. readElement leaves the element also when building one throws.
  readElement(
      it, kConfigId, record.config,
      [](const QRBMessageIterator& at, boost::shared_ptr<const QRBEnvConfig>& config) {
        // If the constructor throws, reset is never reached and the handle keeps its earlier
        // value.
        config.reset(new QRBEnvConfig(&at, 0));
        return 0;
      },
      false);
  readElement(
      it, kVirtualConfigId, record.virtualConfig,
      [](const QRBMessageIterator& at, boost::shared_ptr<const QRBVEnvConfig>& config) {
        config.reset(new QRBVEnvConfig(&at));
        return 0;
      },
      false);
  // The results of the two optional reads are not looked at, so this is 0 once both identifiers
  // are in.
  return 0;
}

// Stops at the first nonzero result and returns it unchanged.
int QRBEnvConfigEvent::Writer::operator()(QRBMessageIterator& it,
                                          const QRBEnvConfigEvent& record) const {
  int result = writeElement(it, kEnvId, record.eid, QRBGUID::Writer());
  if (result != 0) return result;
  result = writeElement(it, kSourceEnvId, record.sourceEID, QRBGUID::Writer());
  if (result != 0) return result;
  // A null handle writes no element, which the Reader accepts as a missing one.
  if (record.config) {
    result = writeElement(it, kConfigId, *record.config, QRBEnvConfig::Writer());
  }
  // The check on result keeps a failed configuration write from being overwritten by a later
  // success. With no configuration, result is still 0 from the identifier before it.
  if (record.virtualConfig && result == 0) {
    result = writeElement(it, kVirtualConfigId, *record.virtualConfig, QRBVEnvConfig::Writer());
  }
  return result;
}

// Both statuses start from the same pair, so a default record describes no change.
QRBEnvStatusEvent::QRBEnvStatusEvent() : newStatus(1, 0), oldStatus(1, 0) {}
// The new status comes before the old one; both have the same type, so swapped arguments would
// compile.
QRBEnvStatusEvent::QRBEnvStatusEvent(const QRBEID& eid_, const QRBEID& sourceEID_,
                                     QRBEnvStatus newStatus_, QRBEnvStatus oldStatus_)
    : eid(eid_), sourceEID(sourceEID_), newStatus(newStatus_), oldStatus(oldStatus_) {}
QRBEnvStatusEvent::QRBEnvStatusEvent(const QRBEnvStatusEvent&) = default;
QRBEnvStatusEvent& QRBEnvStatusEvent::operator=(const QRBEnvStatusEvent&) = default;
QRBEnvStatusEvent::~QRBEnvStatusEvent() = default;

void QRBEnvStatusEvent::toInfo(QRBInfo& info) const {
  // The text names the old status first, the reverse of the constructor. Going from status 1,
  // transition 0 to status 2, transition 0 reads "from 1(0) to 2(0)".
  info = QRBInfo(
      "Environment %env% status changed from %old_status%(%old_transition%) to "
      "%new_status%(%new_transition%)",
      "", true);
  info.setParameter(QRBInfo(eid.toString(), "env", false));
  info.setParameter(QRBInfo(intToStr(oldStatus.getStatus()), "old_status", true));
  info.setParameter(QRBInfo(intToStr(oldStatus.getTransition()), "old_transition", true));
  info.setParameter(QRBInfo(intToStr(newStatus.getStatus()), "new_status", true));
  info.setParameter(QRBInfo(intToStr(newStatus.getTransition()), "new_transition", true));
}

int QRBEnvStatusEvent::addSubscriptionName(QRBMessage& message) {
  return message.addSubscription(subscriptionName);
}

// All four elements are required here, so no default status survives a successful read.
int QRBEnvStatusEvent::Reader::operator()(const QRBMessageIterator& it,
                                          QRBEnvStatusEvent& record) const {
  if (readElement(it, kEnvId, record.eid, QRBGUID::Reader(), true) != 0) return -1;
  if (readElement(it, kSourceEnvId, record.sourceEID, QRBGUID::Reader(), true) != 0) return -1;
  if (readElement(it, kNewStatusId, record.newStatus, QRBEnvStatus::Reader(), true) != 0) {
    return -1;
  }
  if (readElement(it, kOldStatusId, record.oldStatus, QRBEnvStatus::Reader(), true) != 0) {
    return -1;
  }
  return 0;
}

int QRBEnvStatusEvent::Writer::operator()(QRBMessageIterator& it,
                                          const QRBEnvStatusEvent& record) const {
  // 1870 goes out before 1866: the written order is fixed and is not the
  // reader's order.
  int result = writeElement(it, kSourceEnvId, record.sourceEID, QRBGUID::Writer());
  if (result != 0) return result;
  result = writeElement(it, kEnvId, record.eid, QRBGUID::Writer());
  if (result != 0) return result;
  result = writeElement(it, kNewStatusId, record.newStatus, QRBEnvStatus::Writer());
  if (result != 0) return result;
  return writeElement(it, kOldStatusId, record.oldStatus, QRBEnvStatus::Writer());
}

// Explicit instantiation compiles the templates' members for this record here, so an operation
// they need and the record lacks shows up as an error in this file.
template class QRBReceiver<QRBEnvConfigEvent>;
template class QRBDispatcher<QRBEnvConfigEvent>;
template class QRBLoggedEventDispatcher<QRBEnvConfigEvent>;

template class QRBReceiver<QRBEnvStatusEvent>;
template class QRBDispatcher<QRBEnvStatusEvent>;
template class QRBLoggedEventDispatcher<QRBEnvStatusEvent>;

}  // namespace QRB
