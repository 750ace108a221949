// The progress line of a replay on a terminal (ProgressLine.h), on a clock
// the test moves: how often it is redrawn, and what it says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "ToolTestSupport.h"
#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/io/ProgressLine.h"
#include "qrbreplay/io/ToolIo.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clock that moves `step` each time it is read.
struct SteppingClock {
  Clock::duration step;
  Clock::time_point now{};
  Clock::time_point operator()() { return now += step; }
};

std::size_t redraws(const std::string& err) {
  std::size_t count = 0;
  for (std::size_t at = err.find("\rqrbreplay: "); at != std::string::npos;
       at = err.find("\rqrbreplay: ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(ProgressLine, RedrawnAtMostTenTimesASecondWhateverTheRate) {
  const struct {
    const char* name;
    Clock::duration step;  // per reading of the clock, every 16 lines
    std::size_t lines;
    std::size_t redraws;
  } cases[] = {
      // A fast replay: 10^5 lines in no time at all draw nothing.
      {"a clock that stands", Clock::duration::zero(), 100000, 0},
      // 2,000 readings, 2 s: one redraw every 100 ms.
      {"a millisecond every 16 lines", std::chrono::milliseconds(1), 32000, 20},
      // Slow lines: a redraw at each reading, since each is 100 ms after the last.
      {"100 ms every 16 lines", std::chrono::milliseconds(100), 160, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in("");
    std::ostringstream out;
    std::ostringstream err;
    const QRB::Replay::ToolStreams streams{in, out, err};
    QRB::Replay::ToolIo io(streams);
    {
      QRB::Replay::ProgressLine progress(io, true, in, 0, SteppingClock{c.step});
      for (std::size_t line = 1; line <= c.lines; ++line) progress.update(line, 0);
    }
    EXPECT_EQ(redraws(err.str()), c.redraws);
    if (c.redraws > 0) {
      EXPECT_THAT(err.str(), testing::EndsWith("\r\033[K")) << "wiped when it ends";
    } else {
      EXPECT_EQ(err.str(), "") << "nothing to wipe";
    }
  }
}

TEST(ProgressLine, SaysHowMuchOfARegularFileWasReadAndWhatWasRefused) {
  std::ifstream in(QRBTest::example("migration"), std::ios::binary);
  std::string line;
  for (int i = 0; i < 10; ++i) std::getline(in, line);
  std::ostringstream out;
  std::ostringstream err;
  const QRB::Replay::ToolStreams streams{in, out, err};
  QRB::Replay::ToolIo io(streams);
  QRB::Replay::ProgressLine progress(io, true, in, 4096,
                                     SteppingClock{std::chrono::milliseconds(100)});
  progress.update(16, 2);
  EXPECT_THAT(err.str(), testing::MatchesRegex("\rqrbreplay: 16 lines replayed \\([0-9.]+ "
                                               "(bytes|KiB) of 4\\.0 KiB, [1-9][0-9]?%\\), 2 "
                                               "refused\033\\[K"));
  progress.clear();
  EXPECT_THAT(err.str(), testing::EndsWith("\r\033[K"));
  EXPECT_EQ(QRB::Replay::bytesText(1536), "1.5 KiB");
  EXPECT_EQ(QRB::Replay::bytesText(3u << 30), "3.0 GiB");
}

}  // namespace
