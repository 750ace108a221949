// Record, then replay: the modules of a scripted agent run publish the three
// example scenarios through logged dispatchers, with a cache updater
// subscribed and a trace recorder attached; qrbreplay's replayer then replays
// the recorded trace and must find the live cache again, record for record.
// Run under TSan too: the scenarios and the housekeeping play on threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AgentSim.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

const std::vector<std::string> kScenarios = {"migration.jsonl", "host-down.jsonl", "alerts.jsonl"};

std::vector<QRB::Sim::Scenario> scenarios() {
  std::vector<QRB::Sim::Scenario> result;
  for (const std::string& name : kScenarios) {
    result.push_back(QRB::Sim::loadScenario(std::string(QRB_EXAMPLES_DIR) + "/" + name));
  }
  return result;
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = testing::TempDir() + "qrb-roundtrip-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

template <class Handle>
std::string configDifference(const char* what, const Handle& live, const Handle& replayed) {
  if (!live && !replayed) return "";
  if (!live || !replayed) return std::string(" ") + what + (live ? " missing" : " extra");
  return *live == *replayed ? "" : std::string(" ") + what + " differs";
}

// What differs between two records of the cache, "" when nothing does.
std::string difference(const QRB::QRBEnv& live, const QRB::QRBEnv& replayed) {
  std::string what;
  if (live.getEID() != replayed.getEID()) what += " eid";
  if (live.getParentEID() != replayed.getParentEID()) what += " parent";
  if (live.getStatus() != replayed.getStatus()) what += " status";
  for (int reason = 0; reason < 5; ++reason) {
    if (live.getAlertType(reason) != replayed.getAlertType(reason)) {
      what += " alert(" + std::to_string(reason) + ")";
    }
  }
  what += configDifference("config", live.getConfig(), replayed.getConfig());
  what += configDifference("virtual config", live.getVirtualConfig(), replayed.getVirtualConfig());
  return what;
}

void expectSameCache(const std::vector<QRB::QRBEnv>& live,
                     const std::vector<QRB::QRBEnv>& replayed) {
  ASSERT_EQ(live.size(), replayed.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(difference(live[i], replayed[i]), "") << live[i].getEID().toString();
  }
}

// Replays the files in order, every line of them; none may be refused.
std::vector<QRB::QRBEnv> replay(const std::vector<std::string>& files, std::size_t& lines) {
  std::ostringstream out;
  QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
  std::size_t number = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::string reason;
      EXPECT_NE(replayer.replayLine(line, ++number, reason), QRB::Replay::Replayer::kRefused)
          << file << ":" << number << ": " << reason;
    }
  }
  lines = replayer.eventsReplayed();
  return replayer.environments();
}

TEST(RecordReplayRoundTrip, TheReplayedTraceGivesTheLiveCacheBack) {
  const struct {
    const char* name;
    bool concurrent;
    std::uint64_t maxFileBytes;
    int housekeeping;
    int rounds;
  } cases[] = {
      {"one scenario after the other, one file", false, 0, 20, 1},
      {"all scenarios at once, rotating files", true, 4096, 30, 3},
  };
  const std::vector<QRB::Sim::Scenario> played = scenarios();
  std::size_t scenarioEvents = 0;
  for (const auto& scenario : played) scenarioEvents += scenario.events.size();

  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ScratchDirectory dir;
      QRB::QRBTraceRecorderOptions options;
      options.path = dir.file("agent.jsonl");
      options.maxFileBytes = c.maxFileBytes;
      options.keepFiles = 1000;
      QRB::QRBEID::fromString("aaaaaaaa-0000-4000-8000-00000000000a", options.host);
      std::vector<QRB::QRBEnv> live;
      {
        const QRB::LogCapture quiet;  // the updater's entries, not this test's business
        QRB::Sim::AgentRun run(options);
        QRB::Sim::PlayOptions play;
        play.concurrent = c.concurrent;
        play.housekeepingEvents = c.housekeeping;
        play.host = options.host;
        run.play(played, play);
        live = run.environments();
        const QRB::QRBTraceRecorderStats stats = run.recorder().stats();
        EXPECT_EQ(stats.recorded, scenarioEvents + c.housekeeping);
        EXPECT_EQ(stats.skipped + stats.lost, 0u);
      }
      std::vector<std::string> files;
      for (int k = 1000; k >= 1; --k) {
        const std::string rotated = options.path + "." + std::to_string(k);
        if (std::filesystem::exists(rotated)) files.push_back(rotated);
      }
      files.push_back(options.path);
      if (c.maxFileBytes > 0) {
        EXPECT_GT(files.size(), 2u) << "the files should have rotated";
      }
      std::size_t replayed = 0;
      expectSameCache(live, replay(files, replayed));
      EXPECT_EQ(replayed, scenarioEvents + c.housekeeping);
    }
  }
}

// Played one after the other without housekeeping, the live cache is the one
// the example traces themselves replay into: the modules deliver each record
// as the replayer does.
TEST(RecordReplayRoundTrip, APlayedScenarioGivesTheCacheItsTraceReplaysInto) {
  ScratchDirectory dir;
  QRB::QRBTraceRecorderOptions options;
  options.path = dir.file("agent.jsonl");
  std::vector<QRB::QRBEnv> live;
  {
    const QRB::LogCapture quiet;
    QRB::Sim::AgentRun run(options);
    run.play(scenarios(), QRB::Sim::PlayOptions{});
    live = run.environments();
  }
  std::vector<std::string> examples;
  for (const std::string& name : kScenarios) {
    examples.push_back(std::string(QRB_EXAMPLES_DIR) + "/" + name);
  }
  std::size_t replayed = 0;
  expectSameCache(live, replay(examples, replayed));
  EXPECT_FALSE(live.empty());
  // Without a host in the options, no line names one; every line has a time.
  std::ifstream in(options.path);
  for (std::string line; std::getline(in, line);) {
    const QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
    EXPECT_FALSE(parsed.host.isValid()) << line;
    EXPECT_TRUE(parsed.time.has_value()) << line;
  }
}

}  // namespace
