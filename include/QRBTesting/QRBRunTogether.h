/// @file
/// runTogether: two pieces of a test run on two threads at the same moment,
/// to test a module's own locking (under ThreadSanitizer, say) with the same
/// steps a single-threaded test drives one after the other.
///
/// @code
///   QRB::QRBFakeConnection connection(context);
///   QRB::runTogether([&] { connection.progress("half way"); },
///                    [&] { connection.timeOut(); });
///   // both have returned: check what the handler recorded
/// @endcode
///
/// Each function runs on a thread of its own. The threads wait at a start line
/// until both are there and are then released together, so the two bodies
/// overlap as much as the machine lets them; runTogether returns when both
/// have ended. Which body gets further first is up to the scheduler: a test
/// states what must hold in every order, and repeats the run (a fresh
/// context each round) to meet more of them.
///
/// An exception thrown by either body is caught on its thread and thrown
/// again from runTogether once both threads have ended (the first body's when
/// both threw), so a failed check inside a body fails the test instead of the
/// process.
///
/// Not supported: more than two bodies; bodies that wait for each other
/// through something runTogether cannot see (a body that never returns makes
/// runTogether wait for ever).
///
/// Thread safety: runTogether itself shares nothing between calls; the bodies
/// share whatever they capture, which is the point.
#pragma once

#include <functional>

#include "QRBTesting/QRBTestingExport.h"

namespace QRB {

/// Runs `first` and `second` on two new threads released at the same moment,
/// and returns when both have ended; rethrows an exception either threw.
QRBTESTING_EXPORT void runTogether(const std::function<void()>& first,
                                   const std::function<void()>& second);

}  // namespace QRB
