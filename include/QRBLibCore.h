// QRBLibCore: every exported header of the core library in one include.
//
//   #include <QRBLibCore.h>
//
// Event bus: QRBReceiver, QRBDispatcher, QRBLoggedEventDispatcher and the
// named dispatchers. Reference counting: QRBRefCounter.
#pragma once

#include "QRBCommon/QRBRefCounter.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBReceiver.h"
