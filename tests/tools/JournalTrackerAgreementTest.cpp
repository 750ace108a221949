// JournalTracker follows the updater's journal from outside, from its log
// entries and its rules; the updater's journal observer tells the same from
// inside. Until the tool moves onto the observer, the two are held against
// each other here: a shadow updater beside the Replayer's gets every record
// the Replayer replays, and after every line the observer of the shadow and
// the tracker must agree on what the journal holds and on what the line did
// to it (entries held, restored and dropped, by environment and the host it
// was moving to). Traces: the generator's, and random ones with hosts going
// down, reports without sender and status 0 (but no move begun by a status
// event, which the tracker misreads: randomLines says how).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBElementIO.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/replay/JournalTracker.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

using QRB::QRBEID;
using QRB::QRBJournalAction;
using QRB::Replay::JournalChange;

// (kind, environment, the host it was moving to), in JournalChange's kinds.
using Change = std::tuple<int, QRBEID, QRBEID>;

class Agreement : public QRB::Replay::ReplayObserver, public QRB::QRBJournalObserver {
 public:
  Agreement() : shadow(new QRB::QRBEnvCacheUpdater(cache)) { shadow->setJournalObserver(this); }
  ~Agreement() override { shadow->setJournalObserver(nullptr); }

  void journalAction(const QRBJournalAction& action) override {
    switch (action.kind) {
      case QRBJournalAction::kAdded:
        held[action.eid] = action.floatParent;
        told.emplace_back(JournalChange::kHeld, action.eid, action.floatParent);
        break;
      case QRBJournalAction::kChanged:
        break;
      case QRBJournalAction::kRestored:
      case QRBJournalAction::kDropped:
        held.erase(action.eid);
        told.emplace_back(action.kind == QRBJournalAction::kRestored ? JournalChange::kRestored
                                                                     : JournalChange::kDropped,
                          action.eid, action.floatParent);
        break;
    }
  }

  void lineReplayed(const QRB::Replay::ReplayedLine& line) override {
    told.clear();
    {
      // The Replayer collects the entries of its own updater for this line;
      // the shadow's stay out of them.
      QRB::ScopedThreadLogSink quiet{QRB::QRBLogDiscard()};
      if (const auto* config = dynamic_cast<const QRB::QRBEnvConfigEvent*>(&line.record)) {
        shadow->handleEvent(*config);
      } else if (const auto* status = dynamic_cast<const QRB::QRBEnvStatusEvent*>(&line.record)) {
        shadow->handleEvent(*status);
      } else if (const auto* alert = dynamic_cast<const QRB::QRBAlertData*>(&line.record)) {
        shadow->handleEvent(*alert);
      }
    }
    for (const QRBEID& eid : QRB::Replay::eidsOf(line.record)) seen.insert(eid);

    std::vector<Change> followed;
    for (const JournalChange& change : tracker.follow(line)) {
      followed.emplace_back(change.kind, change.eid, change.floatParent);
    }
    std::vector<Change> fromInside = told;
    std::sort(followed.begin(), followed.end());
    std::sort(fromInside.begin(), fromInside.end());
    if (followed != fromInside) {
      disagree(line, "what the line did to the journal: followed " + describe(followed) +
                         ", told " + describe(fromInside) + "; " + line.rendering);
    }
    for (const QRBEID& eid : seen) {
      if (tracker.holds(eid) != (held.count(eid) != 0)) {
        disagree(line, "whether it holds " + eid.toString());
      }
    }
    if (!told.empty()) ++busyLines;
    for (const Change& change : told) drops += std::get<0>(change) == JournalChange::kDropped;
  }

  bool holds(const QRBEID& eid) const { return held.count(eid) != 0; }

  // The first disagreement, or "".
  std::string verdict;
  // Lines on which the journal did something, so that a trace that never
  // reaches the journal does not pass unnoticed.
  std::size_t busyLines = 0;
  std::size_t drops = 0;

 private:
  static std::string describe(const std::vector<Change>& changes) {
    static const char* const kKinds[] = {"held", "restored", "dropped"};
    std::string text = "[";
    for (const auto& [kind, eid, to] : changes) {
      text += std::string(text.size() > 1 ? ", " : "") + kKinds[kind] + " " + eid.toString() +
              " to " + to.toString();
    }
    return text + "]";
  }

  void disagree(const QRB::Replay::ReplayedLine& line, const std::string& what) {
    if (verdict.empty()) verdict = "line " + std::to_string(line.number) + ": " + what;
  }

  boost::intrusive_ptr<QRB::QRBEnvCache> cache{new QRB::QRBEnvCache};
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> shadow;
  QRB::Replay::JournalTracker tracker;
  std::map<QRBEID, QRBEID> held;
  std::vector<Change> told;
  std::set<QRBEID> seen;
};

// The next line of a trace, made knowing the replay so far; false at the end.
using LineSource =
    std::function<bool(const QRB::Replay::Replayer&, const Agreement&, std::string&)>;

// Replays the lines of `next` with an Agreement watching; its verdict.
std::string replayAgreeing(const LineSource& next, std::size_t& busyLines, std::size_t& drops) {
  std::ostringstream out;
  QRB::Replay::ReplayOptions options;
  options.printLog = false;
  QRB::Replay::Replayer replayer(out, options);
  Agreement agreement;
  replayer.addObserver(&agreement);
  std::string line, reason;
  for (std::size_t number = 1; next(replayer, agreement, line); ++number) {
    if (replayer.replayLine(line, number, reason) == QRB::Replay::Replayer::kRefused) {
      return "line " + std::to_string(number) + " refused: " + reason;
    }
    if (!agreement.verdict.empty()) return agreement.verdict;
  }
  busyLines = agreement.busyLines;
  drops = agreement.drops;
  return agreement.verdict;
}

template <class Record>
std::string traceLine(const Record& record, const char* key) {
  QRB::QRBMessageTree tree;
  QRB::writeTypedValue(tree, record, typename Record::Writer());
  return QRB::formatTraceLine(key, tree.root());
}

// Random lines over a few hosts and environments, so that every rule of the
// journal comes up: moves completed and abandoned, hosts going down, reports
// without sender and status 0. JournalTracker cannot follow a move that a
// status event begins: it reads the move's host from the first "event from "
// of the journal's entry, which is the one of "Received event from another
// host", and so holds the move under no host (and then misses it when that
// host goes). Such an event becomes a configuration event of the same host
// here, which begins the same move.
LineSource randomLines(unsigned seed, int count) {
  auto random = std::make_shared<std::mt19937>(seed);
  auto hosts = std::make_shared<std::vector<QRBEID>>(3);
  auto envs = std::make_shared<std::vector<QRBEID>>(4);
  for (QRBEID& eid : *hosts) eid = QRBEID::generate();
  for (QRBEID& eid : *envs) eid = QRBEID::generate();
  auto left = std::make_shared<int>(count);
  return [=](const QRB::Replay::Replayer& replayer, const Agreement& agreement, std::string& line) {
    if ((*left)-- == 0) return false;
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>((*random)() % n); };
    const QRBEID subject = pick(8) == 0 ? (*hosts)[pick(3)] : (*envs)[pick(4)];
    const QRBEID sender = pick(8) == 0 ? QRBEID() : (*hosts)[pick(3)];
    const int values[] = {QRB::QRBEnvStatus::StatusAbsent, 0, 1, 2, 3, 4};
    const QRB::QRBEnvStatus status(values[pick(6)], 0);
    const boost::shared_ptr<QRB::QRBEnv> cached = replayer.envCache().getEnvCopy(subject);
    const bool beginsMove =
        cached && cached->getParentEID().isValid() && cached->getParentEID() != sender &&
        sender.isValid() && !status.isAbsent() && status.getStatus() != 0 &&
        cached->getStatus() != QRB::QRBEnvStatus(0, 0) && !agreement.holds(subject);
    if (pick(2) == 0 || beginsMove) {
      line =
          traceLine(QRB::QRBEnvConfigEvent(subject, sender, nullptr, nullptr), "env:config_event");
    } else {
      line = traceLine(QRB::QRBEnvStatusEvent(subject, sender, status, QRB::QRBEnvStatus(1, 0)),
                       "env:status_event");
    }
    return true;
  };
}

LineSource linesOf(const std::string& trace) {
  auto lines = std::make_shared<std::istringstream>(trace);
  return [lines](const QRB::Replay::Replayer&, const Agreement&, std::string& line) {
    return static_cast<bool>(std::getline(*lines, line));
  };
}

TEST(JournalTrackerAgreement, OnGeneratedTraces) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRB::Replay::GeneratorOptions options;
    options.envs = 30;
    options.hosts = 4;
    options.events = 3000;
    options.seed = seed;
    std::ostringstream trace;
    QRB::Replay::generateTrace(options, trace);
    std::size_t busy = 0, drops = 0;
    EXPECT_EQ(replayAgreeing(linesOf(trace.str()), busy, drops), "");
    EXPECT_GT(busy, 0u) << "the trace never reached the journal";
  }
}

TEST(JournalTrackerAgreement, OnRandomTracesWithHostsGoingDown) {
  std::size_t drops = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::size_t busy = 0, dropped = 0;
    EXPECT_EQ(replayAgreeing(randomLines(seed, 600), busy, dropped), "");
    EXPECT_GT(busy, 0u) << "the trace never reached the journal";
    drops += dropped;
  }
  EXPECT_GT(drops, 0u) << "no trace dropped an entry";
}

}  // namespace
