/// @file
/// Small text helpers of the common runtime.
#pragma once

#include <cstdint>
#include <string>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

/// Decimal text of a signed 32-bit number: "-" for negatives, no padding.
QRBCOMMON_EXPORT std::string intToStr(std::int32_t value);

}  // namespace QRB
