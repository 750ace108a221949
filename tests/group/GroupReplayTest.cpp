// The hosts of a group replayed in parallel and compared, in-process: the
// verdict against a replay of every host's lines one at a time in merged time
// order, on one thread and on several (the comparison in one piece, and in
// shards); and each host's log entries reaching that host's replay, none
// lost, none crossed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "GroupFixtures.h"
#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBTraceLine.h"
#include "ToolTestSupport.h"
#include "qrbreplay/group/EnvFields.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

using namespace QRBTest;
using QRB::Replay::EnvFields;
using QRB::Replay::GroupField;

// Trace times count nanoseconds, as kNoon does, so a time of 3 ms becomes 3000000 on top of noon.
constexpr std::int64_t kMillisecond = 1000000;

// (env, field, since or -1, end or -1), comparable.
using Disagreement = std::tuple<std::string, int, std::int64_t, std::int64_t>;

// Two verdicts are compared as plain vectors, so order matters. The oracle fills `open` from a
// map, by env text and then field number, and the group's own list has to come in that same order,
// since only `resolved` is sorted before the comparison.
struct Verdict {
  std::vector<Disagreement> open;
  std::vector<Disagreement> resolved;  // sorted by end, then the rest
};

// All four members take part in the comparison, so entries that tie are identical and an unstable
// sort still gives one order.
void sortResolved(std::vector<Disagreement>& resolved) {
  std::sort(resolved.begin(), resolved.end(), [](const Disagreement& a, const Disagreement& b) {
    return std::tie(std::get<3>(a), std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<3>(b), std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
}

// Plans the files anew and runs a fresh GroupReplay on every call, so no run inherits state from
// another. A disagreement without a start gets -1, the value oracleVerdict uses for one opened by
// a line without a time.
Verdict groupVerdict(const std::vector<std::string>& paths, std::size_t jobs, std::int64_t settle) {
  QRB::Replay::GroupOptions options;
  options.jobs = jobs;
  options.settle = settle;
  QRB::Replay::GroupReplay group(planOf(paths), options);
  std::string reason;
  EXPECT_TRUE(group.run(reason)) << reason;
  Verdict verdict;
  for (const auto& d : group.disagreements()) {
    verdict.open.emplace_back(d.env.toString(), static_cast<int>(d.field), d.since ? *d.since : -1,
                              -1);
  }
  group.visitResolved([&](const QRB::Replay::ResolvedDisagreement& r) {
    verdict.resolved.emplace_back(r.env.toString(), static_cast<int>(r.field), r.start, r.end);
  });
  sortResolved(verdict.resolved);
  return verdict;
}

// The same from scratch: each host's lines one at a time, in the merged
// order (the line's time, or its host's latest so far; then the host; then
// the line), every cache compared whole after each line.
Verdict oracleVerdict(const std::vector<std::string>& traces, std::int64_t settle) {
  // `time` is the merged time, which a line without its own takes over from the lines before it in
  // its host; `timed` says whether the line brought one itself.
  struct Entry {
    std::int64_t time;
    std::size_t host;
    std::size_t number;
    bool timed;
    std::string text;
  };
  std::vector<Entry> entries;
  std::vector<std::string> names(traces.size());
  for (std::size_t h = 0; h < traces.size(); ++h) {
    // Lines before a host's first time keep this lowest value and so sort ahead of all timed
    // lines. A host without times is therefore replayed whole before the timed lines of the
    // others.
    std::int64_t last = INT64_MIN;
    std::size_t number = 0;
    for (const std::string& text : linesOf(traces[h])) {
      ++number;
      const QRB::QRBTraceLine parsed = QRB::parseTraceLine(text);
      if (parsed.kind == QRB::QRBTraceLine::kRecord && parsed.host.isValid()) {
        names[h] = parsed.host.toString();
      }
      bool timed = false;
      if (parsed.time) {
        // A time that goes back is lifted to the host's latest: after 4 ms, a line at 3 ms is
        // merged at 4 ms and still counts as timed. Within a host the merged time never falls, so
        // sorting keeps its lines in file order.
        last = std::max(last, *parsed.time);
        timed = true;
      }
      entries.push_back(Entry{last, h, number, timed, text});
    }
  }
  // Hosts are ordered by EID, as the group orders them.
  std::vector<std::size_t> rank(traces.size());
  {
    // `byName` lists the trace indexes in name order and `rank` is its inverse: with names b, a it
    // holds 1, 0, and so trace 0 gets rank 1 and trace 1 gets rank 0.
    std::vector<std::size_t> byName(traces.size());
    for (std::size_t h = 0; h < byName.size(); ++h) byName[h] = h;
    std::sort(byName.begin(), byName.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    for (std::size_t r = 0; r < byName.size(); ++r) rank[byName[r]] = r;
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return std::tie(a.time, rank[a.host], a.number) < std::tie(b.time, rank[b.host], b.number);
  });
  // Declared before the replayers, so it is destroyed after them and the sink stays in place for
  // as long as they live.
  const QRB::ScopedThreadLogSink quiet{QRB::QRBLogDiscard()};
  std::ostringstream discarded;
  QRB::Replay::ReplayOptions replayOptions;
  replayOptions.printLog = false;
  replayOptions.logSinkScope = QRB::Replay::LogSinkScope::kThread;
  std::vector<std::unique_ptr<QRB::Replay::Replayer>> replayers;
  for (std::size_t h = 0; h < traces.size(); ++h) {
    replayers.push_back(std::make_unique<QRB::Replay::Replayer>(discarded, replayOptions));
  }
  // The merged time of the line after which the field first differed, and whether that line had a
  // time of its own.
  struct Open {
    std::int64_t since;
    bool timed;
  };
  std::map<std::pair<std::string, int>, Open> open;
  Verdict verdict;
  // A line the replayer refuses is not skipped: the result is ignored and the caches are compared
  // after it like after any other.
  for (const Entry& entry : entries) {
    std::string reason;
    replayers[entry.host]->replayLine(entry.text, entry.number, reason);
    std::map<std::string, std::vector<std::optional<EnvFields>>> envs;
    for (std::size_t h = 0; h < replayers.size(); ++h) {
      replayers[h]->envCache().visitEnvs([&](const QRB::QRBEnv& env) {
        auto& slot = envs[env.getEID().toString()];
        // One slot for each host; those that do not hold the environment stay empty, which is how
        // absence is told below.
        slot.resize(replayers.size());
        slot[h] = EnvFields::of(env);
      });
    }
    std::map<std::pair<std::string, int>, bool> differs;
    for (const auto& [eid, held] : envs) {
      std::size_t holders = 0;
      for (const auto& fields : held) holders += fields.has_value();
      for (std::size_t f = 0; f < QRB::Replay::kGroupFieldCount; ++f) {
        const GroupField field = QRB::Replay::groupField(f);
        bool differ = false;
        if (field == GroupField::kPresent) {
          // An entry exists only if some host holds the environment, so fewer holders than hosts
          // means that hosts disagree on its presence: 2 of 3 differ, 3 of 3 do not.
          differ = holders < held.size();
        } else {
          // Every holder is compared with the first one. Hosts without the environment are passed
          // over, so absence shows only in kPresent, and an environment held by a single host
          // differs in no other field.
          const EnvFields* first = nullptr;
          for (const auto& fields : held) {
            if (!fields) continue;
            if (first == nullptr) {
              first = &*fields;
            } else if (!QRB::Replay::sameValue(field, first->value(field), fields->value(field))) {
              differ = true;
            }
          }
        }
        // The key uses the index f while groupVerdict uses the field's enum value, so the two must
        // be the same number for the verdicts to match.
        if (differ) differs[{eid, static_cast<int>(f)}] = true;
      }
    }
    for (auto it = open.begin(); it != open.end();) {
      if (differs.count(it->first) != 0) {
        ++it;
        continue;
      }
      // Reported only when both ends have their own time and lie more than `settle` apart: with 10
      // ms, a difference of 10 ms is dropped and one of 12 ms is kept. Testing `timed` first also
      // keeps the INT64_MIN of untimed lines out of the subtraction.
      if (it->second.timed && entry.timed && entry.time - it->second.since > settle) {
        verdict.resolved.emplace_back(it->first.first, it->first.second, it->second.since,
                                      entry.time);
      }
      // Forgotten whether reported or not, so the same field differing again later starts anew
      // with a later line's time.
      it = open.erase(it);
    }
    for (const auto& [key, unused] : differs) {
      (void)unused;
      // A difference that is already open keeps its first start.
      if (open.count(key) == 0) open[key] = Open{entry.time, entry.timed};
    }
  }
  for (const auto& [key, since] : open) {
    verdict.open.emplace_back(key.first, key.second, since.timed ? since.since : -1, -1);
  }
  sortResolved(verdict.resolved);
  return verdict;
}

struct Host {
  std::uint64_t seed;
  std::size_t events;
  // Milliseconds after noon of line i; negative: no time.
  std::function<std::int64_t(std::size_t)> time;
};

TEST(GroupReplay, GivesTheVerdictOfAllLinesReplayedInMergedOrder) {
  const auto steady = [](std::int64_t offset) {
    return [offset](std::size_t i) { return static_cast<std::int64_t>(i / 2) * 3 + offset; };
  };
  const struct {
    const char* name;
    std::vector<Host> hosts;
  } cases[] = {
      {"three hosts, times that tie across hosts and within one",
       {{1, 60, steady(0)}, {2, 60, steady(0)}, {1, 60, steady(1)}}},
      {"a host whose times go back now and then",
       {{3, 60, steady(0)},
        {3, 60, [](std::size_t i) { return static_cast<std::int64_t>(i % 7 == 3 ? i : 2 * i); }}}},
      {"a host without times",
       {{4, 40, steady(0)}, {5, 40, [](std::size_t) { return std::int64_t(-1); }}}},
      {"the same trace on two hosts, one later", {{6, 60, steady(0)}, {6, 60, steady(40)}}},
  };
  const std::int64_t settle = 10 * kMillisecond;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> traces;
    std::vector<std::string> paths;
    for (std::size_t h = 0; h < c.hosts.size(); ++h) {
      const Host& host = c.hosts[h];
      traces.push_back(
          stamped(generated(host.seed, host.events), hostNumber(h), [&](std::size_t i) {
            const std::int64_t ms = host.time(i);
            // A negative value passes unscaled, and `stamped` then writes no time.
            return ms < 0 ? ms : ms * kMillisecond;
          }));
      paths.push_back(writeTempFile(traces.back(), ".jsonl"));
    }
    const Verdict expected = oracleVerdict(traces, settle);
    EXPECT_FALSE(expected.open.empty() && expected.resolved.empty()) << "a case that says nothing";
    for (const std::size_t jobs : {1, 6, 12}) {
      SCOPED_TRACE(jobs);
      const Verdict verdict = groupVerdict(paths, jobs, settle);
      EXPECT_EQ(verdict.open, expected.open);
      EXPECT_EQ(verdict.resolved, expected.resolved);
    }
  }
}

// More hosts than files kept open: each closes its file between pieces, and
// the verdict is the same.
TEST(GroupReplay, ManyHostsCloseTheirFilesBetweenPiecesWithTheSameVerdict) {
  std::vector<std::string> traces;
  std::vector<std::string> paths;
  const std::size_t hosts = QRB::Replay::kOpenHosts + 36;
  for (std::size_t h = 0; h < hosts; ++h) {
    traces.push_back(stamped(generated(h % 3, 4, 2), hostNumber(h), [h](std::size_t i) {
      return static_cast<std::int64_t>(i * 1000 + h) * kMillisecond;
    }));
    paths.push_back(writeTempFile(traces.back(), ".jsonl"));
  }
  // With a settle of 0, any timed difference that ends at a later time is reported; one that ends
  // at the very time it began is not.
  const Verdict expected = oracleVerdict(traces, 0);
  EXPECT_FALSE(expected.open.empty());
  EXPECT_EQ(groupVerdict(paths, 4, 0).open, expected.open);
  EXPECT_EQ(groupVerdict(paths, 4, 0).resolved, expected.resolved);
}

// What an observer of one host hears: every line of that host, with the log
// entries that line caused, as a replay of that host alone hears them.
class LineLog : public QRB::Replay::ReplayObserver {
 public:
  void lineReplayed(const QRB::Replay::ReplayedLine& line) override {
    std::string text = std::to_string(line.number);
    for (const QRB::LogEntry& entry : line.log) text += " | " + entry.function + ": " + entry.text;
    lines.push_back(text);
  }
  std::vector<std::string> lines;
};

TEST(GroupReplay, EachHostsLogEntriesReachItsOwnReplayOnly) {
  std::vector<std::string> paths;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    paths.push_back(writeTempFile(
        stamped(generated(seed, 400), hostNumber(seed),
                [](std::size_t i) { return static_cast<std::int64_t>(i) * kMillisecond; }),
        ".jsonl"));
  }
  // Sized once and never grown, because the replayers are handed pointers to the elements;
  // `together` below is held to the same rule.
  std::vector<LineLog> alone(paths.size());
  for (std::size_t h = 0; h < paths.size(); ++h) {
    std::ostringstream out;
    QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
    replayer.addObserver(&alone[h]);
    std::string reason;
    std::size_t number = 0;
    for (const std::string& text : linesOf(readFile(paths[h]))) {
      replayer.replayLine(text, ++number, reason);
    }
  }
  // Set up after the lone replays are done, so the count of zero at the end speaks of the group's
  // run alone.
  QRB::LogCapture processWide;
  QRB::Replay::GroupOptions options;
  options.jobs = 4;
  QRB::Replay::GroupReplay group(planOf(paths), options);
  std::vector<LineLog> together(paths.size());
  // The observers have to be in place before run, or they would miss lines.
  for (std::size_t h = 0; h < paths.size(); ++h) group.host(h).addObserver(&together[h]);
  std::string reason;
  ASSERT_TRUE(group.run(reason)) << reason;
  std::size_t entries = 0;
  for (std::size_t h = 0; h < paths.size(); ++h) {
    SCOPED_TRACE(h);
    // The plan orders hosts by EID: host h is hostNumber(h + 1).
    EXPECT_EQ(together[h].lines, alone[h].lines);
    // Counts lines with at least one entry, not the entries themselves, so that the equality above
    // cannot hold merely because nothing was logged.
    for (const std::string& line : alone[h].lines) entries += line.find(" | ") != std::string::npos;
  }
  EXPECT_GT(entries, 100u) << "lines that logged";
  EXPECT_EQ(processWide.entries().size(), 0u) << "nothing reached the process-wide sink";
}

}  // namespace
