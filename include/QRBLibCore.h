/// @file
/// QRBLibCore: every exported header of the core library in one include.
///
/// @code
///   #include <QRBLibCore.h>
/// @endcode
///
/// Event bus: QRBReceiver, QRBDispatcher, QRBLoggedEventDispatcher, the named
/// dispatchers, QRBSubscription, makeReceiver and makeEvent (QRBSubscriberList and
/// QRBHazardSlots are the protocol behind every dispatcher). Agent event
/// records with their message encoding and parser factories, and
/// readRecord/writeRecord, which read and write any registered record in one
/// call. Requests and errors: error data
/// and maps, the per-thread last error, request context, handlers, request,
/// connection handler and access. Environment-cache maintenance:
/// QRBEnvCacheUpdater and the observer of its journal, QRBJournalObserver.
/// The version of the headers: QRBVersion.h.
///
/// Not supported: leaving parts out (every header comes in; include the
/// single headers to keep a translation unit small). The trace library
/// (QRBTrace/) and the test doubles (QRBTesting/) are not included: they are
/// libraries of their own. Thread safety: each header states its own.
#pragma once

// IWYU pragma: begin_exports

#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBLibCore/QRBVersion.h"

#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBHazardSlots.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBMakeEvent.h"
#include "QRBLibCore/QRBMakeReceiver.h"
#include "QRBLibCore/QRBReceiver.h"
#include "QRBLibCore/QRBSubscriberList.h"
#include "QRBLibCore/QRBSubscription.h"

#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBElementIO.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRecordIO.h"
#include "QRBLibCore/QRBStartupEvents.h"

#include "QRBLibCore/QRBAccessPrototype.h"
#include "QRBLibCore/QRBConnectionHandlerPrototype.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequest.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"
#include "QRBLibCore/QRBRequestSyncHandlerPrototype.h"
#include "QRBLibCore/QRBTLS.h"

#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBJournalObserver.h"

// IWYU pragma: end_exports
