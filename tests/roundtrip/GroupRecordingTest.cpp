// A group recorded, then replayed as a group: agent-sim's agents receive the
// example scenarios each in an order of its own and record what they
// delivered; qrbreplay group must say of their recordings what their live
// caches say of each other (agree, or which agent differs on which field and
// since when), also when one agent missed an event, when an agent's files
// rotated and are given shuffled, and when a line was damaged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AgentSim.h"
#include "GroupSim.h"
#include "ProcessRunner.h"
#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/group/EnvFields.h"

namespace {

using QRB::Replay::EnvFields;
using QRB::Replay::GroupField;

std::vector<QRB::Sim::Scenario> load(const std::vector<std::string>& names) {
  std::vector<QRB::Sim::Scenario> result;
  for (const std::string& name : names) {
    result.push_back(QRB::Sim::loadScenario(std::string(QRB_EXAMPLES_DIR) + "/" + name));
  }
  return result;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = testing::TempDir() + "qrb-group-recording-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
};

// (env, field) -> host -> value or null.
using Verdict = std::map<std::string, std::map<std::string, nlohmann::json>>;

// What the agents' live caches say of each other.
Verdict liveVerdict(QRB::Sim::GroupRun& group) {
  std::map<std::string, std::vector<std::optional<EnvFields>>> envs;
  for (std::size_t a = 0; a < group.agents(); ++a) {
    for (const QRB::QRBEnv& env : group.agent(a).environments()) {
      auto& held = envs[env.getEID().toString()];
      held.resize(group.agents());
      held[a] = EnvFields::of(env);
    }
  }
  Verdict verdict;
  for (const auto& [eid, held] : envs) {
    for (std::size_t f = 0; f < QRB::Replay::kGroupFieldCount; ++f) {
      const GroupField field = QRB::Replay::groupField(f);
      std::map<std::string, nlohmann::json> values;
      std::vector<std::string> distinct;
      for (std::size_t a = 0; a < held.size(); ++a) {
        const std::string host = group.host(a).toString();
        if (!held[a]) {
          values[host] = nullptr;
          continue;
        }
        const std::string text =
            QRB::Replay::valueText(field, held[a]->value(field), QRB::Replay::ValueStyle::kJson);
        values[host] = text;
        if (std::find(distinct.begin(), distinct.end(), text) == distinct.end()) {
          distinct.push_back(text);
        }
      }
      const bool someLack =
          std::any_of(values.begin(), values.end(), [](const auto& v) { return v.second.is_null(); });
      const bool differ = field == GroupField::kPresent ? someLack : distinct.size() > 1;
      if (differ) verdict[eid + " " + QRB::Replay::fieldName(field)] = values;
    }
  }
  return verdict;
}

struct Replay {
  int exitCode;
  std::string err;
  nlohmann::json report;
  Verdict verdict;
};

Replay replayGroup(std::vector<std::string> files, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {QRBREPLAY_PATH, "group", "--format", "json"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  const QRBTest::ProcessResult r = QRBTest::runProcess(args);
  Replay replay{r.exitCode, r.err, nlohmann::json(), Verdict()};
  if (r.exitCode == 2) return replay;
  replay.report = nlohmann::json::parse(r.out);
  for (const auto& d : replay.report["disagreements"]) {
    std::map<std::string, nlohmann::json> values;
    for (const auto& [host, value] : d["values"].items()) values[host] = value;
    replay.verdict[d["env"].get<std::string>() + " " + d["field"].get<std::string>()] = values;
  }
  return replay;
}

// Plays a group of three; returns its agents' trace files.
std::vector<std::string> record(QRB::Sim::GroupRun& group,
                                const std::vector<QRB::Sim::Scenario>& scenarios) {
  group.play(scenarios);
  std::vector<std::string> files;
  for (std::size_t a = 0; a < group.agents(); ++a) {
    EXPECT_EQ(group.agent(a).recorder().flush(), 0);
    EXPECT_EQ(group.agent(a).recorder().stats().lost, 0u);
    files.push_back(group.trace(a));
  }
  return files;
}

QRB::Sim::GroupSimOptions groupOptions(const Scratch& scratch, std::uint64_t seed) {
  QRB::Sim::GroupSimOptions options;
  options.hosts = 3;
  options.trace = scratch.root + "/group.jsonl";
  options.seed = seed;
  options.housekeeping = 6;
  return options;
}

class GroupRecording : public testing::Test {
 protected:
  // The agents' log entries are theirs; the test shows the tool's.
  QRB::LogCapture quiet;
};

TEST_F(GroupRecording, TheVerdictIsWhatTheLiveCachesSayOfEachOther) {
  std::size_t agreeing = 0;
  std::size_t disagreeing = 0;
  for (const auto& names :
       {std::vector<std::string>{"migration.jsonl"},
        std::vector<std::string>{"migration.jsonl", "host-down.jsonl", "alerts.jsonl"}}) {
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(names.size());
      SCOPED_TRACE(seed);
      Scratch scratch;
      QRB::Sim::GroupRun group(groupOptions(scratch, seed));
      const std::vector<std::string> files = record(group, load(names));
      const Verdict live = liveVerdict(group);
      const Replay replay = replayGroup(files);
      EXPECT_EQ(replay.exitCode, live.empty() ? 0 : 3) << replay.err;
      EXPECT_EQ(replay.verdict, live);
      (live.empty() ? agreeing : disagreeing)++;
    }
  }
  // Within these delays the journal brings every order to the same cache;
  // the tests below make agents differ.
  EXPECT_EQ(agreeing, 12u);
  EXPECT_EQ(disagreeing, 0u);
}

// The release that completes web's move from host A to host B: an agent that
// misses it keeps web under A, paused.
TEST_F(GroupRecording, AnAgentThatMissedAnEventIsNamedWithTheFieldAndSinceWhen) {
  Scratch scratch;
  QRB::Sim::GroupSimOptions options = groupOptions(scratch, 0);
  const QRB::QRBEID missing = QRB::Sim::groupHost(2);
  options.drop = QRB::Sim::Drop{missing, 12};
  QRB::Sim::GroupRun group(options);
  const std::vector<std::string> files = record(group, load({"migration.jsonl"}));
  const Verdict live = liveVerdict(group);
  const Replay replay = replayGroup(files);
  EXPECT_EQ(replay.exitCode, 3) << replay.err;
  EXPECT_EQ(replay.verdict, live);
  const std::string web = "e0000000-0000-4000-8000-000000000001";
  ASSERT_EQ(replay.verdict.count(web + " parent"), 1u);
  const auto& parents = replay.verdict.at(web + " parent");
  EXPECT_EQ(parents.at(missing.toString()), "aaaaaaaa-0000-4000-8000-00000000000a");
  EXPECT_EQ(parents.at(group.host(0).toString()), "bbbbbbbb-0000-4000-8000-00000000000b");
  // Since the first of the others recorded the release.
  std::optional<std::int64_t> first;
  for (std::size_t a = 0; a < 2; ++a) {
    std::ifstream in(files[a]);
    for (std::string line; std::getline(in, line);) {
      const QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
      if (line.find("[1313,5]") == std::string::npos || line.find(web) == std::string::npos) {
        continue;
      }
      if (!first || *parsed.time < *first) first = parsed.time;
    }
  }
  ASSERT_TRUE(first.has_value());
  for (const auto& d : replay.report["disagreements"]) {
    EXPECT_EQ(d["since"], QRB::formatTraceTime(*first)) << d["field"];
  }
}

// Small files rotate: each agent's trace is several files, given in an order
// of no meaning; the group and one agent's own replay read them oldest first.
TEST_F(GroupRecording, RotatedFilesGivenShuffledReplayOldestFirst) {
  Scratch scratch;
  QRB::Sim::GroupSimOptions options = groupOptions(scratch, 3);
  options.drop = QRB::Sim::Drop{QRB::Sim::groupHost(1), 12};
  options.maxFileBytes = 1500;
  options.keepFiles = 100;
  QRB::Sim::GroupRun group(options);
  record(group, load({"migration.jsonl", "alerts.jsonl"}));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.root)) {
    files.push_back(entry.path().string());
  }
  EXPECT_GT(files.size(), 9u) << "each agent's trace in several files";
  std::sort(files.begin(), files.end());
  std::shuffle(files.begin(), files.end(), std::mt19937(7));
  const Verdict live = liveVerdict(group);
  ASSERT_FALSE(live.empty());
  const Replay replay = replayGroup(files);
  EXPECT_EQ(replay.exitCode, 3) << replay.err;
  EXPECT_EQ(replay.verdict, live);
  for (const auto& host : replay.report["hosts"]) EXPECT_GT(host["files"].size(), 2u);

  // One agent's files alone: its live cache.
  std::vector<std::string> own = {QRBREPLAY_PATH, "--quiet", "--format", "json"};
  for (const std::string& file : files) {
    if (file.find(group.trace(1).substr(scratch.root.size() + 1)) != std::string::npos) {
      own.push_back(file);
    }
  }
  const QRBTest::ProcessResult one = QRBTest::runProcess(own);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const nlohmann::json cache = nlohmann::json::parse(one.out);
  const std::vector<QRB::QRBEnv> envs = group.agent(1).environments();
  ASSERT_EQ(cache["environments"].size(), envs.size());
  for (std::size_t i = 0; i < envs.size(); ++i) {
    EXPECT_EQ(cache["environments"][i]["eid"], envs[i].getEID().toString());
    EXPECT_EQ(cache["environments"][i]["status"], envs[i].getStatus().getStatus());
  }
}

// The line of `file` that holds `marker`, cut in the middle.
void damage(const std::string& file, const std::string& marker) {
  std::ifstream in(file);
  std::string text;
  bool done = false;
  for (std::string line; std::getline(in, line);) {
    if (!done && line.find(marker) != std::string::npos) {
      line = line.substr(0, line.size() / 2);
      done = true;
    }
    text += line + "\n";
  }
  in.close();
  EXPECT_TRUE(done) << marker;
  std::ofstream(file) << text;
}

TEST_F(GroupRecording, ADamagedLineIsReportedAndTheRestCompared) {
  // A line of no cache (housekeeping): refused, and the verdict is the live
  // caches' still.
  {
    Scratch scratch;
    QRB::Sim::GroupRun group(groupOptions(scratch, 0));
    const std::vector<std::string> files =
        record(group, load({"migration.jsonl"}));
    damage(files[1], "agent:audit_event");
    const Replay replay = replayGroup(files);
    EXPECT_EQ(replay.exitCode, 1);
    EXPECT_EQ(replay.report["refused"], 1);
    EXPECT_EQ(replay.report["refused_lines"][0]["file"], files[1]);
    EXPECT_EQ(replay.verdict, liveVerdict(group));
  }
  // Host A's release of web cut short in agent C's trace: with --keep-going,
  // C's replay is that of an agent that missed it, which is what a group
  // whose C missed it lives through.
  Scratch damaged;
  QRB::Sim::GroupRun recorded(groupOptions(damaged, 0));
  const std::vector<std::string> files =
      record(recorded, load({"migration.jsonl"}));
  damage(files[2], "[1313,5]");
  const Replay replay = replayGroup(files, {"--keep-going"});
  EXPECT_EQ(replay.exitCode, 1) << "a refused line comes before the disagreement";
  Scratch missed;
  QRB::Sim::GroupSimOptions options = groupOptions(missed, 0);
  options.drop = QRB::Sim::Drop{QRB::Sim::groupHost(2), 12};
  QRB::Sim::GroupRun lived(options);
  record(lived, load({"migration.jsonl"}));
  const Verdict live = liveVerdict(lived);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(replay.verdict, live);
}

}  // namespace
