/*
 * Explicitly instantiates the factory template with QRBEventData as both arguments.
 */
#include "QRBFunctionalityCore/QRBParserFactory.h"

namespace QRB {

template class QRBDerivedParserFactory<QRBEventData, QRBEventData>;

}  // namespace QRB
