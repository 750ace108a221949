/*
 * Defines the out-of-line constructor and destructor; timeoutEvent stays pure, so only derived
 * classes can be instantiated.
 */
#include "QRBConnection/QRBTimeoutHandlerPrototype.h"

namespace QRB {

QRBTimeoutHandlerPrototype::QRBTimeoutHandlerPrototype() = default;
QRBTimeoutHandlerPrototype::~QRBTimeoutHandlerPrototype() = default;

}  // namespace QRB
