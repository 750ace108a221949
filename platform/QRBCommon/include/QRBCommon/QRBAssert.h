/// @file
/// QRB_ASSERT: reports a false internal condition and returns; the caller goes
/// on. It is active in every build mode.
///
/// A failure is written as a log entry of module "QRBCommon" at level 1,
/// `"Assertion failed: <condition>"`, with the place of the assertion, and counted.
/// Tests read the count (or capture the log) to see that an assertion fired.
#pragma once

#include <cstdint>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

QRBCOMMON_EXPORT void reportAssertionFailure(const char* condition, const char* file,
                                             std::int32_t line, const char* function);

/// How many assertions have failed in this process so far.
QRBCOMMON_EXPORT std::uint64_t assertionFailureCount();

}  // namespace QRB

#define QRB_ASSERT(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      ::QRB::reportAssertionFailure(#condition, __FILE__, __LINE__, __func__);    \
    }                                                                             \
  } while (0)
