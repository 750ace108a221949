/// @file
/// The named dispatchers and the event-bus instantiations the library compiles.
///
/// QRBEventDispatcher delivers generic events; QRBRequestProgressDataDispatcher
/// delivers request progress reports. Both are exactly QRBDispatcher of their
/// record type, under a class name of their own:
/// @code
///   QRB::QRBRequestProgressDataDispatcher progress;
///   QRB::QRBSubscription watch = progress.subscribeScoped(
///       QRB::makeReceiver<QRB::QRBRequestProgressData>(
///           [](const QRB::QRBRequestProgressData& p) { show(p); }), 0);
///   progress.handleEvent(QRB::QRBRequestProgressData("50%"));
/// @endcode
///
/// The instantiations declared extern here are compiled into QRBLibCore and
/// exported, so modules link them instead of compiling their own; any other
/// record type can still instantiate the templates from the headers.
///
/// Thread safety, order and failures: those of QRBDispatcher (and of
/// QRBLoggedEventDispatcher for the logged instantiations).
///
/// Not supported: deriving from the named dispatchers to change how they
/// deliver (they have no virtual functions, so a derived handleEvent hides the
/// base's and does not replace it for code that holds the base); copying or
/// moving them.
#pragma once

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

// (QRBDispatcher<QRBEvent> and QRBDispatcher<QRBRequestProgressData> are
// declared in QRBDispatcher.h, before anything derives from them.)
extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBAlertData>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBAlertData>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBAlertData>;

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBResourceAlertData>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBResourceAlertData>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBResourceAlertData>;

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBServerGroupAlertData>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBServerGroupAlertData>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBServerGroupAlertData>;

/// Delivers generic events: exactly QRBDispatcher<QRBEvent>, under a name of its own.
/// @see QRBEventDispatchers.h
class QRBLIBCORE_EXPORT QRBEventDispatcher : public QRBDispatcher<QRBEvent> {
 public:
  /// An empty dispatcher.
  QRBEventDispatcher();
  /// Releases the table's references, as QRBDispatcher's destructor does.
  ~QRBEventDispatcher();
};

/// Delivers request progress reports: exactly QRBDispatcher<QRBRequestProgressData>, under a
/// name of its own.
/// @see QRBEventDispatchers.h
class QRBLIBCORE_EXPORT QRBRequestProgressDataDispatcher
    : public QRBDispatcher<QRBRequestProgressData> {
 public:
  /// An empty dispatcher.
  QRBRequestProgressDataDispatcher();
  /// Releases the table's references, as QRBDispatcher's destructor does.
  ~QRBRequestProgressDataDispatcher();
};

}  // namespace QRB
