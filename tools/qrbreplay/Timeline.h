// The picture of a replay, for --timeline FILE.svg: one lane per environment
// over the trace's line numbers.
//
//   QRB::Replay::TimelineRecorder timeline;
//   replayer.addObserver(&timeline);
//   ... replay every line ...
//   timeline.writeSvg(file, "migration.jsonl", lastLineNumber);
//
// In each lane (environments in the order they first entered the cache):
//   - a band, coloured by the environment's parent host, while it is in the
//     cache (grey when it has no parent); the hosts' colours are in the
//     legend, and a host's own lane carries its colour beside its label;
//   - a dot where its cached status changed, coloured by the status (legend);
//     a cross where it left the cache;
//   - hatching, in the colour of the host it is moving to, while the floats
//     journal holds events about it from that host: from the line whose event
//     the journal first logs to the line that restores the environment or
//     drops the entry (a status event that reports it gone or with status 0,
//     or its host going down);
// and across all lanes a red tick at each refused line.
//
// What the cache holds is read from the cache after each line, for the
// environments the line's record names and those the journal restored; the
// journal's spans follow its log entries and the rules by which it drops
// entries (QRBEnvCacheUpdater.h), since the journal itself cannot be asked.
//
// The SVG stands alone (no script, no links, no fonts to fetch: generic font
// families) and depends only on the trace: the same trace gives the same
// bytes. Readable at 1,000 environments: at most kMaxTimelineLanes lanes are
// drawn, those that entered the cache first, and a note says how many were
// left out; at most kMaxLegendHosts hosts are listed the same way. Marks
// closer than two pixels in one lane are drawn once (the later one), so the
// size of the file is bounded by the lanes and the width, not by the trace.
// Elements carry data- attributes (data-eid, data-from, data-to, data-line,
// data-status, data-parent) so that tools and tests can read the picture.
//
// Memory: per drawn lane, its bands, journal spans and status changes. One
// thread, like the Replayer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/Replayer.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kMaxTimelineLanes = 1000;
constexpr std::size_t kMaxLegendHosts = 48;

class TimelineRecorder : public ReplayObserver {
 public:
  void lineReplayed(const ReplayedLine& line) override;
  void lineRefused(std::size_t lineNumber, const std::string& reason) override;

  // The picture of lines 1 to `lastLine`; `title` names the trace.
  void writeSvg(std::ostream& out, const std::string& title, std::size_t lastLine) const;

  // For tests and summaries: environments seen, lanes drawn.
  std::size_t environments() const { return laneOf.size() + leftOut.size(); }

 private:
  struct Band {
    std::size_t from;
    std::size_t to;  // 0 while open
    QRBEID parent;
  };
  struct Mark {
    std::size_t line;
    std::int32_t status;
    bool removed;
  };
  struct Span {
    std::size_t from;
    std::size_t to;  // 0 while open
    QRBEID floatParent;
  };
  struct Lane {
    QRBEID eid;
    std::size_t firstLine = 0;
    bool present = false;
    QRBEID parent;
    std::int32_t status = 0;
    std::int32_t transition = 0;
    bool journaled = false;
    QRBEID floatParent;
    std::vector<Band> bands;
    std::vector<Mark> marks;
    std::vector<Span> journal;
  };

  Lane* laneFor(const QRBEID& eid);
  void updateFromCache(const QRBEID& eid, const QRBEnvCache& cache, std::size_t line);
  void addHost(const QRBEID& host);
  static void endJournal(Lane& lane, std::size_t line);

  std::vector<Lane> lanes;
  std::map<QRBEID, std::size_t> laneOf;
  // Environments that entered the cache after the lanes ran out.
  std::set<QRBEID> leftOut;
  // Hosts in the order they first appeared as a parent.
  std::vector<QRBEID> hosts;
  std::map<QRBEID, std::size_t> hostIndex;
  std::vector<std::size_t> refused;
};

}  // namespace Replay
}  // namespace QRB
