/// @file
/// For GoogleTest suites of a module: the library's log entries kept while each test runs and
/// printed only when it fails, so that passing tests print no log line.
///
/// @code
///   #include <QRBTesting/QRBGoogleTest.h>
///   int main(int argc, char** argv) {
///     ::testing::InitGoogleTest(&argc, argv);
///     QRB::keepLogPerTest();   // every test of the binary
///     return RUN_ALL_TESTS();
///   }
/// @endcode
///
/// Each test's entries are a QRBTestLog (QRBTesting/QRBTestLog.h) made when the test starts and
/// gone when it ends; a test that failed gets them printed to standard output, under a line
/// that names the test, just before GoogleTest's line with its result. A test's own LogCapture or
/// QRBTestLog nests in it and keeps the entries written while it lives. The header is GoogleTest's
/// alone: it needs GoogleTest's headers where it is included, and the library does not link
/// GoogleTest.
///
/// Not supported: calling keepLogPerTest more than once (each call adds a listener, and the
/// second would nest in the first); tests run on several threads at once.
///
/// Thread safety: GoogleTest calls the listener on the thread that runs the tests.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

#include "QRBTesting/QRBTestLog.h"

namespace QRB {

/// The listener keepLogPerTest installs.
class QRBLogPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { log = std::make_unique<QRBTestLog>(); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (log && test.result()->Failed() && !log->entries().empty()) {
      std::cout << "Log entries of " << test.test_suite_name() << "." << test.name() << ":\n";
      log->print(std::cout);
    }
    log.reset();
  }

 private:
  std::unique_ptr<QRBTestLog> log;
};

/// Keeps each test's log entries, and prints them when the test fails.
inline void keepLogPerTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new QRBLogPerTest);
}

}  // namespace QRB
