/// @file
/// The runtime's current error message.
///
/// setErrorMessage formats (printf manner) and keeps the text as the calling
/// thread's current error message; getErrorMessage reads it back. The message
/// is per thread, like errno: a message set on one thread never shows on
/// another. A text that must survive unchanged is passed with every "%" doubled.
#pragma once

#include <string>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

QRBCOMMON_EXPORT void setErrorMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

QRBCOMMON_EXPORT std::string getErrorMessage();

}  // namespace QRB
