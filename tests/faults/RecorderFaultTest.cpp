// The trace recorder when memory runs out, at every allocation of a delivery
// and of a dump, one position at a time: nothing reaches the publisher, every
// event is counted once (recorded or lost), the receivers after the recorder
// still get it, the file holds exactly the recorded lines, whole, nothing is
// logged (that would need memory too), and a dump
// that fails leaves the old file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBMakeReceiver.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"

namespace {

using QRBTest::numberedStatusEvent;
using QRBTest::numberOfLine;

QRB::QRBTraceRecorderOptions optionsFor(const std::string& path) {
  QRB::QRBTraceRecorderOptions options;
  options.path = path;
  options.ringLines = 4;
  options.host = QRBTest::hostA();
  return options;
}

TEST(RecorderFault, AnAllocationFailingInADeliveryLosesThatEventAndNothingElse) {
  QRBTest::ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  // Made beforehand: the sweep fails allocations of the delivery only.
  std::vector<QRB::QRBEvent> events;
  for (int n = 0; n < 400; ++n) events.push_back(numberedStatusEvent(100 + n));
  std::size_t published = 0;
  std::size_t typedDeliveries = 0;
  std::vector<int> recordedNumbers;
  QRB::LogCapture log;
  {
    QRB::QRBTraceRecorder recorder(optionsFor(path));
    QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> dispatcher;
    QRB::QRBSubscription typed = dispatcher.typedSide().subscribeScoped(
        QRB::makeReceiver<QRB::QRBEnvStatusEvent>(
            [&](const QRB::QRBEnvStatusEvent&) { ++typedDeliveries; }),
        0);
    QRB::QRBSubscription s = recorder.attach(dispatcher.genericSide());
    std::uint64_t recordedBefore = 0;
    auto check = [&](long k) {
      const QRB::QRBTraceRecorderStats stats = recorder.stats();
      EXPECT_EQ(stats.recorded + stats.lost, published) << "k=" << k;
      EXPECT_EQ(stats.skipped, 0u) << "k=" << k;
      EXPECT_EQ(typedDeliveries, published) << "k=" << k;
      if (stats.recorded > recordedBefore)
        recordedNumbers.push_back(99 + static_cast<int>(published));
      recordedBefore = stats.recorded;
    };
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          ASSERT_LT(published, events.size());
          dispatcher.handleEvent(events[published++]);
        },
        [&](long k) { ADD_FAILURE() << "std::bad_alloc reached the publisher at k=" << k; }, check);
    check(positions);
    EXPECT_GT(positions, 5);
    EXPECT_EQ(recorder.flush(), 0);
  }
  std::vector<int> inFile;
  for (const std::string& line : QRBTest::linesOf(path)) inFile.push_back(numberOfLine(line));
  EXPECT_EQ(inFile, recordedNumbers);
  EXPECT_FALSE(recordedNumbers.empty());
  EXPECT_EQ(log.texts(), std::vector<std::string>()) << "out of memory is counted, not logged";
}

TEST(RecorderFault, ADumpWithoutMemoryFailsAndLeavesTheOldFile) {
  QRBTest::ScratchDirectory dir;
  QRB::QRBTraceRecorder recorder(optionsFor(""));
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher.genericSide());
  for (int n = 100; n < 104; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
  const std::string path = dir.file("last.jsonl");
  const std::string old = "the previous dump\n";
  QRBTest::writeFile(path, old);
  int result = 0;
  QRBTest::forEachAllocationFailure(
      [&] {
        result = 99;
        result = recorder.dump(path);
      },
      [&](long k) { ADD_FAILURE() << "std::bad_alloc reached the caller at k=" << k; },
      [&](long k) {
        EXPECT_EQ(result, -1) << "k=" << k;
        EXPECT_EQ(QRBTest::contentOf(path), old) << "k=" << k;
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
          (void)entry;
          ++files;
        }
        EXPECT_EQ(files, 1u) << "a temporary file was left behind, k=" << k;
      });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(QRBTest::linesOf(path).size(), 4u);
}

}  // namespace
