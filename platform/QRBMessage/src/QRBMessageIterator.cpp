/*
 * Defines the iterator interface's virtual destructor out of line.
 */
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

QRBMessageIterator::~QRBMessageIterator() = default;

}  // namespace QRB
