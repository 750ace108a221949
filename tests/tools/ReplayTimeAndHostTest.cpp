// Traces whose lines carry "time" and "host": the cache is the same as
// without them, the replayer's observers receive both, and a malformed one is
// refused as a line like any other.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBTrace/QRBTraceLine.h"
#include "ToolTestSupport.h"
#include "qrbreplay/Replayer.h"

namespace {

using namespace QRBTest;

constexpr std::int64_t kStart = 1798242667123456789;  // 2026-12-25T23:51:07.123456789Z

// The example with each record line stamped: line N at kStart + N ms, from
// host A; comments and blank lines as they were.
std::string stamped(const std::string& trace) {
  QRB::QRBEID host;
  QRB::QRBEID::fromString(kHostA, host);
  std::istringstream in(trace);
  std::string out;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
    if (parsed.kind == QRB::QRBTraceLine::kRecord) {
      line = QRB::formatTraceLine(parsed.type, parsed.message.root(),
                                  kStart + static_cast<std::int64_t>(number) * 1000000, host);
    }
    out += line + "\n";
  }
  return out;
}

TEST(ReplayTimeAndHost, AStampedTraceEndsInTheSameCacheAsTheSameTraceWithout) {
  for (const char* name : {"migration", "host-down", "alerts"}) {
    SCOPED_TRACE(name);
    const std::string plain = readFile(example(name));
    const std::string withStamps = stamped(plain);
    ASSERT_NE(withStamps, plain);
    ASSERT_NE(withStamps.find("\"time\":\"2026-12-25T23:51:07.1"), std::string::npos);
    // The reports only: lines that show a time differ from lines without.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--quiet"}, {"--format", "json"}}) {
      std::vector<std::string> before = options;
      before.push_back(example(name));
      std::vector<std::string> after = options;
      after.push_back(writeTempFile(withStamps, ".jsonl"));
      const ProcessResult expected = tool(before);
      const ProcessResult actual = tool(after);
      EXPECT_EQ(actual.exitCode, expected.exitCode) << actual.err;
      EXPECT_EQ(actual.out, expected.out);
      EXPECT_EQ(actual.err, expected.err);
    }
  }
}

class StampRecorder : public QRB::Replay::ReplayObserver {
 public:
  struct Seen {
    std::size_t line;
    std::optional<std::int64_t> time;
    std::string host;
  };
  void lineReplayed(const QRB::Replay::ReplayedLine& line) override {
    seen.push_back(Seen{line.number, line.time, line.host.toString()});
  }
  void lineRefused(std::size_t lineNumber, const std::string&) override {
    refused.push_back(lineNumber);
  }

  std::vector<Seen> seen;
  std::vector<std::size_t> refused;
};

TEST(ReplayTimeAndHost, ObserversReceiveEachLinesTimeAndHost) {
  const std::string message =
      R"({"children":[[1866,{"values":[[1,")" + kWeb + R"("]]}],[1870,{"values":[[1,")" + kHostA +
      R"("]]}],[1312,{"values":[[1313,1],[1314,0]]}],[1311,{"values":[[1313,0],[1314,0]]}]]})";
  const std::string lines[] = {
      R"({"type":"env:status_event","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.123456789Z","host":")" + kHostB +
          R"(","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.5Z","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.5+01:00","message":)" + message +
          "}",
  };
  std::ostringstream out;
  QRB::Replay::ReplayOptions options;
  options.printLog = false;
  QRB::Replay::Replayer replayer(out, options);
  StampRecorder recorder;
  replayer.addObserver(&recorder);
  std::string reason;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(replayer.replayLine(lines[i], i + 1, reason), QRB::Replay::Replayer::kReplayed)
        << reason;
  }
  EXPECT_EQ(replayer.replayLine(lines[3], 4, reason), QRB::Replay::Replayer::kRefused);
  EXPECT_EQ(reason,
            "\"time\" \"2026-12-25T23:51:07.5+01:00\": a time zone offset is refused: the time "
            "must be UTC, ending in \"Z\"");

  ASSERT_EQ(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[0].time, std::nullopt);
  EXPECT_EQ(recorder.seen[0].host, kNone);
  EXPECT_EQ(recorder.seen[1].time, kStart);
  EXPECT_EQ(recorder.seen[1].host, kHostB);
  EXPECT_EQ(recorder.seen[2].time, 1798242667500000000);
  EXPECT_EQ(recorder.seen[2].host, kNone);
  EXPECT_EQ(recorder.refused, std::vector<std::size_t>{4});
  EXPECT_EQ(replayer.eventsReplayed(), 3u);
}

}  // namespace
