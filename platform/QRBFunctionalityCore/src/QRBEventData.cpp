/*
 * Defines the base class for event payloads and QRBEvent, which holds such a payload through a
 * shared pointer, along with a progress payload carrying a text.
 */
#include "QRBFunctionalityCore/QRBEventData.h"

#include <utility>

namespace QRB {

QRBEventData::QRBEventData() = default;
QRBEventData::QRBEventData(const QRBEventData&) = default;
QRBEventData& QRBEventData::operator=(const QRBEventData&) = default;
QRBEventData::~QRBEventData() = default;

// By default the info is left as it was.
void QRBEventData::toInfo(QRBInfo&) const {}

// The base refuses with -1 and adds nothing to the message.
int QRBEventData::addSubscriptionName(QRBMessage&) { return -1; }

QRBEvent::QRBEvent() = default;
QRBEvent::QRBEvent(boost::shared_ptr<QRBEventData> value) : payload(std::move(value)) {}
QRBEvent::QRBEvent(const QRBEvent&) = default;
QRBEvent& QRBEvent::operator=(const QRBEvent&) = default;
QRBEvent::~QRBEvent() = default;

void QRBEvent::setPayload(boost::shared_ptr<QRBEventData> value) { payload = std::move(value); }

QRBRequestProgressData::QRBRequestProgressData(const std::string& value) : text(value) {}
QRBRequestProgressData::~QRBRequestProgressData() = default;

}  // namespace QRB
