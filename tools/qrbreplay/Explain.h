// The story of one environment in a replay, for --explain EID: every trace
// line that touched it, in order, and its record in the cache at the end.
//
//   QRB::Replay::StoryRecorder story(eid);
//   replayer.addObserver(&story);
//   ... replay ...
//   QRB::Replay::printStory(story, replayer.envCache(), summary, std::cout, format);
//
// A line touches the environment when its record concerns it or comes from it
// (eidsOf in Replayer.h): the story shows the record's rendering ("event").
// Every log entry the library wrote for any line and that names the
// environment joins the story too: the journal's ("journal": it held an event
// from another host, or restored the environment from what it held) and the
// others ("log"). Refused lines touch nothing: a refused line changed nothing.
//
// Text form:
//   Story of e0000000-0000-4000-8000-000000000001: 6 entries on 5 trace lines
//   #5  event    Environment e0000000-... config changed
//   #19 journal  QRB::Details::QRBFloatsJournal::log: Received config event ...
//   ...
//   In the cache at the end:
//   EID  PARENT  STATUS ... (the table of CacheReport.h, one row)
//   14 events replayed, 0 lines refused
// or "Not in the cache at the end." JSON form ("json", and one line with
// "kind": "explain" for "jsonl"): {"eid", "story": [{"line", "kind",
// "function" (null for an event), "text"}], "record" (as in the cache report,
// or null), "events", "refused"}. Texts as the Replayer prints them.
//
// Memory grows with the entries about the one environment, nothing else. One
// thread, like the Replayer.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "qrbreplay/CacheReport.h"
#include "qrbreplay/Replayer.h"

namespace QRB {
namespace Replay {

struct StoryEntry {
  std::size_t line;
  std::string kind;      // "event", "journal" or "log"
  std::string function;  // empty for an event
  std::string text;
};

class StoryRecorder : public ReplayObserver {
 public:
  explicit StoryRecorder(const QRBEID& eid);

  void lineReplayed(const ReplayedLine& line) override;

  const QRBEID& eid() const { return subject; }
  const std::vector<StoryEntry>& entries() const { return story; }

 private:
  QRBEID subject;
  std::string subjectText;
  std::vector<StoryEntry> story;
};

void printStory(const StoryRecorder& story, const QRBEnvCache& cache, const ReplaySummary& summary,
                std::ostream& out, ReportFormat format);

}  // namespace Replay
}  // namespace QRB
