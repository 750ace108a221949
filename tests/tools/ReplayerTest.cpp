// The Replayer in-process: how a library text is shown, and where the
// library's log entries go.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "ToolTestSupport.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

using namespace QRBTest;
using QRB::Replay::textForLine;

TEST(ReplayerText, EmptyEidsBecomeDashesAndTheRestIsEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"only the empty EID", kNone, "-"},
      {"two in a row", kNone + kNone, "--"},
      {"between words", "cur parent " + kNone + ", event from " + kNone + ")",
       "cur parent -, event from -)"},
      {"a valid EID stays", "env " + kWeb, "env " + kWeb},
      {"cut short is not an EID", kNone.substr(0, 35) + "!", kNone.substr(0, 35) + "!"},
      {"escapes on both sides", "caf\xc3\xa9 " + kNone + "\x1b]0;X\x07",
       "caf\\u00e9 -\\x1b]0;X\\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textForLine(c.text), c.shown);
  }
}

// An audit record's user text can repeat the empty EID without end; every
// copy is replaced, each escape stays where it was (bench/ReplayBench.cpp
// shows the time per copy staying level).
TEST(ReplayerText, ATextOfManyEmptyEidsIsShownWhole) {
  constexpr std::size_t kCopies = 100000;
  std::string text;
  std::string shown;
  for (std::size_t i = 0; i < kCopies; ++i) {
    text += kNone + "\xc3\xa9";
    shown += "-\\u00e9";
  }
  EXPECT_EQ(textForLine(text), shown);
}

// A quiet replayer that nobody observes drops the library's entries (without
// formatting them), and once it is gone the sink it found gets them again.
TEST(ReplayerLog, AQuietReplayerDropsEntriesAndGivesTheSinkBack) {
  QRB::LogCapture before;
  {
    std::ostringstream out;
    QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
    std::string reason;
    std::size_t number = 0;
    for (const std::string& line : linesOf(readFile(example("migration")))) {
      replayer.replayLine(line, ++number, reason);
    }
    EXPECT_GT(replayer.eventsReplayed(), 0u);
    EXPECT_EQ(out.str(), "");
    QRB::Log2("m", "f", 1, "fn", "fn").put(3, "while quiet");
  }
  QRB::Log2("m", "f", 1, "fn", "fn").put(3, "after");
  EXPECT_EQ(before.texts(), std::vector<std::string>{"after"});
}

}  // namespace
