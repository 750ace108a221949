/// @file
/// printf-style formatting into a bounded buffer, shared by every operation of
/// the system that formats a message: 4096 bytes, cut to 4095 characters,
/// always terminated. A format error gives an empty text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

constexpr std::size_t kFormatBufferSize = 4096;

QRBCOMMON_EXPORT std::string vformatText(const char* format, va_list args);

QRBCOMMON_EXPORT std::string formatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace QRB
