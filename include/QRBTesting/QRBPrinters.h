/// @file
/// PrintTo for the library's values, so that a test framework shows them as text instead of
/// as bytes: GoogleTest finds these through the values' namespace and uses them in every
/// failure message, SCOPED_TRACE and PrintToString; QRB::printed gives the same text anywhere.
///
/// @code
///   #include <QRBTesting/QRBPrinters.h>
///   EXPECT_EQ(seen->records()[0], expected);
///   // on failure: QRBEnvStatusEvent{eid: e0000000-..., sourceEID: aaaaaaaa-...,
///   //             newStatus: QRBEnvStatus(1, 0), oldStatus: QRBEnvStatus(0, 0)}
///   std::cout << QRB::printed(QRB::QRBEnvStatus(2, 0)) << "\n";   // QRBEnvStatus(2, 0)
/// @endcode
///
/// The texts: an EID as its canonical text; a status as the constructor call that makes it;
/// records and error data as `Type{field: value, ...}` with every field, texts quoted and
/// escaped (QRBTrace/QRBPrintable.h), configurations as `set` or `none`; an environment as
/// QRBEnv{...} with its alert types; a QRBEvent as `QRBEvent{<its payload as above>}` (a
/// payload of a type not listed here gives its type's name); a message element in its text
/// form (QRBTrace/QRBMessageText.h). The texts are for people reading a failure; they may
/// change between versions and are not read back.
///
/// Not supported: records of the modules' own types (a module writes their PrintTo in its
/// own namespace, beside them).
///
/// Thread safety: the functions have no state; any thread may print values it may read.
#pragma once

#include <sstream>
#include <string>

#include "QRBTesting/QRBTestingExport.h"

namespace QRB {

class QRBEID;
class QRBEnvStatus;
class QRBEnv;
class QRBEventData;
class QRBEvent;
class QRBStartupEvent;
class QRBRestartEvent;
class QRBEnvConfigEvent;
class QRBEnvStatusEvent;
class QRBAuditEvent;
class QRBAlertData;
class QRBResourceAlertData;
class QRBServerGroupAlertData;
class QRBRequestErrorData;
class QRBRequestProgressData;
class QRBMessageElement;

QRBTESTING_EXPORT void PrintTo(const QRBEID& eid, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBEnvStatus& status, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBEnv& env, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBEvent& event, std::ostream* os);
/// A record of any type listed above, by its dynamic type.
QRBTESTING_EXPORT void PrintTo(const QRBEventData& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBStartupEvent& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBRestartEvent& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBEnvConfigEvent& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBEnvStatusEvent& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBAuditEvent& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBAlertData& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBResourceAlertData& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBServerGroupAlertData& record, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBRequestErrorData& error, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBRequestProgressData& progress, std::ostream* os);
QRBTESTING_EXPORT void PrintTo(const QRBMessageElement& element, std::ostream* os);

/// What PrintTo writes for `value`.
template <class T>
std::string printed(const T& value) {
  std::ostringstream os;
  PrintTo(value, &os);
  return os.str();
}

}  // namespace QRB
