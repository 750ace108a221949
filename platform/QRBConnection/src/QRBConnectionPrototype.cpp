/*
 * Defines the protected destructor, which the last intrusive_ptr_release reaches through
 * QRBRefCounter's virtual one.
 */
#include "QRBConnection/QRBConnectionPrototype.h"

namespace QRB {

QRBConnectionPrototype::QRBConnectionPrototype() = default;
QRBConnectionPrototype::~QRBConnectionPrototype() = default;

}  // namespace QRB
