/*
 * Supplies the connection handler base, whose reaction to a disconnect is to ignore the error
 * data.
 */
#include "QRBLibCore/QRBConnectionHandlerPrototype.h"

namespace QRB {

QRBConnectionHandlerPrototype::QRBConnectionHandlerPrototype() = default;
QRBConnectionHandlerPrototype::~QRBConnectionHandlerPrototype() = default;

void QRBConnectionHandlerPrototype::handleDisconnect(const QRBRequestErrorData&) {}

}  // namespace QRB
