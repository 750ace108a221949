// The generator in-process: replaying its trace must give exactly the cache it
// predicts, by the library's rules for moves, stops and alerts.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/generate/TraceGenerator.h"

namespace {

using QRB::Replay::ExpectedEnv;
using QRB::Replay::GeneratorOptions;
using QRB::Replay::Replayer;

// Gathers what one replay leaves behind, so that a test can compare the environments with the
// prediction and search the output after the Replayer itself is gone.
struct Replayed {
  std::vector<QRB::QRBEnv> envs;
  std::size_t lines = 0;
  std::size_t refused = 0;
  std::string output;
};

// Feeds the trace line by line to one Replayer. A refused line is recorded as a failure and
// counted, but the replay goes on, so one run shows every refusal.
Replayed replay(const std::string& trace) {
  Replayed result;
  std::ostringstream out;
  {
    // The inner scope ends the replayer before the output is taken, so whatever it still writes on
    // its way out is included; the environments must therefore be fetched inside the scope.
    Replayer replayer(out, QRB::Replay::ReplayOptions{});
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // Counted before the line is replayed, so the first line is number 1 in the replayer's
      // messages and in the failure.
      ++result.lines;
      std::string reason;
      if (replayer.replayLine(line, result.lines, reason) == Replayer::kRefused) {
        ADD_FAILURE() << "line " << result.lines << ": " << reason;
        ++result.refused;
      }
    }
    result.envs = replayer.environments();
  }
  result.output = out.str();
  return result;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// A missing config and an empty one count alike as no content, as the prediction holds only a yes
// or no.
bool hasContent(const QRB::QRBEnvConfig* config) { return config && !config->isEmpty(); }

TEST(TraceGenerator, ReplayGivesTheCacheTheGeneratorPredicts) {
  const GeneratorOptions cases[] = {
      {1, 1, 100, 1}, {3, 2, 300, 2}, {10, 3, 2000, 3}, {25, 5, 5000, 11}, {40, 2, 3000, 99},
  };
  for (const GeneratorOptions& options : cases) {
    SCOPED_TRACE("envs " + std::to_string(options.envs) + " hosts " +
                 std::to_string(options.hosts) + " events " + std::to_string(options.events) +
                 " seed " + std::to_string(options.seed));
    std::ostringstream trace;
    const std::vector<ExpectedEnv> expected = QRB::Replay::generateTrace(options, trace);
    const Replayed replayed = replay(trace.str());
    // Two lines for each env and each host come on top of the events: 3 envs, 2 hosts and 300
    // events make 2 * 5 + 300 = 310 lines.
    EXPECT_EQ(replayed.lines, 2 * (options.envs + options.hosts) + options.events);
    EXPECT_EQ(replayed.refused, 0u);

    // Fatal, because the loop indexes both lists by position; the two must also come in the same
    // order.
    ASSERT_EQ(replayed.envs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const QRB::QRBEnv& env = replayed.envs[i];
      const ExpectedEnv& want = expected[i];
      SCOPED_TRACE(want.eid.toString());
      EXPECT_EQ(env.getEID(), want.eid);
      EXPECT_EQ(env.getParentEID(), want.parent);
      EXPECT_EQ(env.getStatus(), want.status);
      for (int reason = 0; reason < QRB::QRBAlertData::kReasonCount; ++reason) {
        EXPECT_EQ(env.getAlertType(reason), want.alerts[reason]) << "reason " << reason;
      }
      EXPECT_EQ(hasContent(env.getConfig().get()), want.config);
      EXPECT_EQ(hasContent(env.getVirtualConfig().get()), want.virtualConfig);
    }

    // The trace exercises what it claims to: moves through the journal
    // (where there is a host to move to), stops and alerts.
    if (options.hosts > 1 && options.events >= 300) {
      EXPECT_GT(count(replayed.output, "Received config event from another host"), 0u);
      EXPECT_GT(count(replayed.output, "Updating status of floating env"), 0u);
      EXPECT_GT(count(replayed.output, "Restoring env"), 0u);
    } else if (options.hosts == 1) {
      // The shorter text also matches the config message sought above, so with one host no line
      // may speak of another.
      EXPECT_EQ(count(replayed.output, "another host"), 0u);
    }
    EXPECT_GT(count(replayed.output, "Remove env"), 0u);
    EXPECT_GT(count(trace.str(), "\"agent:resource_alert\""), 0u);
    EXPECT_GT(count(trace.str(), "\"agent:server_group_alert\""), 0u);
  }
}

TEST(TraceGenerator, TheTraceDependsOnlyOnTheOptions) {
  const GeneratorOptions options{6, 3, 400, 5};
  std::ostringstream first, second, otherSeed;
  QRB::Replay::generateTrace(options, first);
  QRB::Replay::generateTrace(options, second);
  GeneratorOptions changed = options;
  changed.seed = 6;
  QRB::Replay::generateTrace(changed, otherSeed);
  EXPECT_EQ(first.str(), second.str());
  EXPECT_NE(first.str(), otherSeed.str());
}

// A stream buffer that takes `room` bytes, then refuses every write, as a
// full disk does; it counts the writes it refused.
class FullDisk : public std::streambuf {
 public:
  // No buffer area is set up, so each character written reaches overflow() and room is counted in
  // single bytes.
  explicit FullDisk(std::size_t room_) : room(room_) {}
  std::size_t refused = 0;

 protected:
  int_type overflow(int_type c) override {
    if (room == 0) {
      ++refused;
      return traits_type::eof();
    }
    --room;
    // not_eof keeps a successful write from returning the value that means failure.
    return traits_type::not_eof(c);
  }

 private:
  std::size_t room;
};

TEST(TraceGenerator, StopsAtTheFirstLineTheStreamRefuses) {
  // Room for nothing, for a little and for much more. By the line count checked above, these
  // options ask for 2 * 110 + 100000 = 100220 lines, so even 50000 bytes run out.
  for (const std::size_t room : {std::size_t(0), std::size_t(100), std::size_t(50000)}) {
    SCOPED_TRACE(room);
    FullDisk disk(room);
    std::ostream out(&disk);
    const GeneratorOptions options{100, 10, 100000, 3};
    EXPECT_TRUE(QRB::Replay::generateTrace(options, out).empty())
        << "no prediction for a trace that was not written";
    EXPECT_TRUE(out.bad());
    // Once the refusal has set the stream bad, its inserters pass nothing more to the buffer; a
    // second refusal would mean that the state was cleared or the stream bypassed.
    EXPECT_EQ(disk.refused, 1u);
  }
}

}  // namespace
