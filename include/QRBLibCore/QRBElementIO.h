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
///
/// Not supported: anything beyond the iterator's own operations (the helpers
/// move one value as one child and know nothing of the vocabulary); writing
/// several children of one id (writeElement replaces every one of them).
///
/// Thread safety: the helpers hold no state and take no lock; they run on the
/// caller's thread, and are safe wherever the iterator they are given is: an
/// iterator used by one thread at a time, as the message tree requires.
#pragma once

#include "QRBFunctionalityCore/QRBElementIO.h"  // IWYU pragma: export
