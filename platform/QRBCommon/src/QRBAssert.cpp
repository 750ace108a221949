/*
 * Keeps one process-wide atomic count of failed assertions, raised before each failure is logged
 * through Log2.
 */
#include "QRBCommon/QRBAssert.h"

#include <atomic>

#include "QRBCommon/QRBLog.h"

namespace QRB {
namespace {
std::atomic<std::uint64_t> failures{0};
}

void reportAssertionFailure(const char* condition, const char* file, std::int32_t line,
                            const char* function) {
  // Counting comes first, so a sink that put() calls already sees this failure in
  // assertionFailureCount().
  failures.fetch_add(1, std::memory_order_relaxed);
  Log2("QRBCommon", file, line, function, function).put(kLogError, "Assertion failed: %s", condition);
}

std::uint64_t assertionFailureCount() { return failures.load(std::memory_order_relaxed); }

}  // namespace QRB
