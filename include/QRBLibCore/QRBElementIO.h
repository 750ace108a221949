/// @file
/// readElement, writeElement, writeTypedValue: the helpers through which the
/// event records move their fields as child elements of a message. They are
/// the data model's own templates (see QRBFunctionalityCore/QRBElementIO.h for
/// the contract), offered here as part of the core library's interface.
///
/// @code
///   #include "QRBLibCore/QRBElementIO.h"
///   QRB::writeElement(it, 1866, record.eid, QRB::QRBGUID::Writer());
/// @endcode
#pragma once

#include "QRBFunctionalityCore/QRBElementIO.h"  // IWYU pragma: export
