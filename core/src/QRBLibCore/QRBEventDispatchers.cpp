/*
 * Supplies the out-of-line constructors and destructors of the event and progress dispatchers and
 * instantiates the dispatcher templates for the event, progress and alert types.
 */
#include "QRBLibCore/QRBEventDispatchers.h"

namespace QRB {

QRBEventDispatcher::QRBEventDispatcher() = default;
QRBEventDispatcher::~QRBEventDispatcher() = default;

QRBRequestProgressDataDispatcher::QRBRequestProgressDataDispatcher() = default;
QRBRequestProgressDataDispatcher::~QRBRequestProgressDataDispatcher() = default;

template class QRBDispatcher<QRBEvent>;
template class QRBDispatcher<QRBRequestProgressData>;

// Each alert type gets the receiver and the logged dispatcher too; the two types above get only
// the plain dispatcher.
template class QRBReceiver<QRBAlertData>;
template class QRBDispatcher<QRBAlertData>;
template class QRBLoggedEventDispatcher<QRBAlertData>;

template class QRBReceiver<QRBResourceAlertData>;
template class QRBDispatcher<QRBResourceAlertData>;
template class QRBLoggedEventDispatcher<QRBResourceAlertData>;

template class QRBReceiver<QRBServerGroupAlertData>;
template class QRBDispatcher<QRBServerGroupAlertData>;
template class QRBLoggedEventDispatcher<QRBServerGroupAlertData>;

}  // namespace QRB
