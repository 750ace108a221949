/// @file
/// QRBTestLog: the log entries written while a test runs, kept instead of written to standard
/// error, so that the library's log lines do not flood a test's output; the test looks at them,
/// or prints them when it fails.
///
/// @code
///   class UpdaterTest : public ::testing::Test {
///    protected:
///     QRB::QRBTestLog log;   // for each test, from its fixture's construction to its end
///     void TearDown() override {
///       if (HasFailure()) log.print(std::cout);
///     }
///   };
///   ... EXPECT_EQ(log.texts().size(), 1u);
/// @endcode
///
/// With GoogleTest, QRBTesting/QRBGoogleTest.h does the printing on failure for every test of a
/// binary. QRBTestLog itself works with any test framework.
///
/// A QRBTestLog is a QRB::LogCapture (QRBCommon/QRBLog.h) that can print what it holds: it
/// installs its sink when it is made, collects every entry the process writes while it lives,
/// and puts the previous sink back when it goes. print writes each entry as the default sink
/// would, one line each.
///
/// Not supported: two that overlap without nesting (as LogCapture: each restores the sink that
/// was there when it was made). A LogCapture made inside one takes the entries written while it
/// lives, and this one does not see them.
///
/// Thread safety: as LogCapture; entries from any thread are collected, and the accessors may be
/// called while other threads log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBTesting/QRBTestingExport.h"

namespace QRB {

/// The log entries written while it lives, kept, and printed on demand.
class QRBTESTING_EXPORT QRBTestLog {
 public:
  QRBTestLog();
  ~QRBTestLog();
  QRBTestLog(const QRBTestLog&) = delete;
  QRBTestLog& operator=(const QRBTestLog&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> texts() const;
  void clear();
  /// Each entry kept, as the default sink writes it (formatLogEntry), and a newline; nothing
  /// when there is none.
  void print(std::ostream& out) const;

 private:
  LogCapture capture;
};

}  // namespace QRB
