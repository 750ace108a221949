// The picture of a replay, for --timeline FILE.svg: one lane per environment
// over the trace's time when every replayed line has one ("time",
// QRBTrace/QRBTraceLine.h) and no line's time is earlier than the line's
// before it, over its line numbers otherwise. A time axis is labelled in UTC
// at steps that suit the trace's span, from microseconds to days. When times
// go back (traces of several hosts put end to end, a clock set back), the
// axis is trace lines, and the picture and a warning say how many lines went
// back and by how much at most: lines keep their order, which times no
// longer give. Refused lines are drawn at the time of the last line
// replayed.
//
//   QRB::Replay::TimelineRecorder timeline;          // or ({envs, hosts}) for some lanes
//   replayer.addObserver(&timeline);
//   ... replay every line ...
//   timeline.writeSvg(file, "migration.jsonl", lastLineNumber);
//   for (const std::string& warning : timeline.warnings()) ...
//
// The recorder keeps a TimelineModel (TimelineModel.h), within its bounds;
// the SVG (TimelineSvg.h) is drawn from the model alone, and other writers
// may read it through model(). With TimelineKeeps::kDetails it also keeps
// what a viewer page's panel shows of the lines its items stand on
// (details(), TimelineDetails.h), within the page's 16 MB; the page is
// written from both (TimelinePage.h).
//
// In each lane (environments in the order they first entered the cache),
// labelled by the environment's name when its configuration has one (value
// 1 of its configuration element: "web"), the EID after it:
//   - a band, coloured by the environment's parent host, while it is in the
//     cache (grey when it has no parent). Hosts have ten colours, then the
//     same colours striped, then dotted; past thirty hosts the looks repeat,
//     and the legend says which host looks like which;
//   - a mark where its cached status changed, shaped by the status (a
//     triangle for running, a square for stopped, two bars for paused, a
//     diamond for suspended, a ring for unknown, a hollow square for any
//     other number), in black over the bands so that no mark shares a host's
//     colour; a cross where it left the cache;
//   - hatching, in the colour of the host it is moving to, while the floats
//     journal holds a move to that host (ReplayedLine::journal), from the line it
//     first held an event to the line that restored or dropped it;
//   - short labels at the key moments: "moved to host-b" where the journal
//     restored it under a host, "move to host-a dropped" where the journal
//     let a held move go, and, when a host leaves the cache while lanes still
//     name it as their parent, "gone, 1 stays" on the host's lane and
//     "parent host-a gone" on theirs. A label runs into no mark and no other
//     label: it goes after its mark, or before it, or is cut short (its whole
//     text in a tooltip), or, with no room at all, is told by the tooltip of
//     its mark; a lane with more than a few leaves out its completed moves;
// and across all lanes a red tick at each refused line.
//
// Only some lanes: with a filter, an environment is drawn when the filter
// names it (envs), or names its parent or the host it moves to (hosts); a
// host the filter names is drawn too. Such an environment is drawn from the
// line it first matched, wherever it came in the cache's order, so a filter
// reaches the environments past the first kMaxTimelineLanes too. A filter
// that matches nothing is a warning.
//
// The SVG stands alone (no script, no links, no fonts to fetch: generic font
// families) and depends only on the trace: the same trace gives the same
// bytes. Its size is bounded whatever the trace: at most kMaxTimelineLanes
// lanes (those that entered the cache first; a note says how many were left
// out, and that the filters reach them), at most kMaxLegendHosts hosts in the
// legend, what falls on one pixel column of a lane drawn once (the later),
// and the lanes' drawing within about 3.5 MiB in all (TimelineSvg.h), so a
// picture of 1,000 lanes stays under 4 MB. Memory is bounded by the lanes
// and the picture's width too (TimelineModel.h). Elements carry data-
// attributes (data-eid, data-name, data-from, data-to, data-line,
// data-status, data-parent, data-float-parent) so that tools and tests can
// read the picture.
//
// One thread, like the Replayer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/TimelineDetails.h"
#include "qrbreplay/timeline/TimelineModel.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kMaxLegendHosts = 48;

struct TimelineFilter {
  std::vector<QRBEID> envs;
  std::vector<QRBEID> hosts;
};

// What a recorder keeps: the model, or the model and the details of its
// items' lines.
enum class TimelineKeeps { kModel, kDetails };

class TimelineRecorder : public ReplayObserver {
 public:
  // `detailBytes`: the details' budget (TimelineDetails.h).
  explicit TimelineRecorder(const TimelineFilter& filter = TimelineFilter(),
                            TimelineKeeps keeps = TimelineKeeps::kModel,
                            std::size_t detailBytes = kMaxPageBytes);

  void lineReplayed(const ReplayedLine& line) override;
  void lineRefused(std::size_t lineNumber, const std::string& reason) override;

  // The picture of lines 1 to `lastLine`; `title` names the trace (any
  // bytes: they are escaped).
  void writeSvg(std::ostream& out, const std::string& title, std::size_t lastLine) const;
  const TimelineModel& model() const { return kept; }
  // Null unless it keeps TimelineKeeps::kDetails.
  const TimelineDetails* details() const { return detailed.get(); }

  // What the user should know of the picture, one line each, without the
  // "qrbreplay: warning: " a caller puts before it: a filter that matched
  // nothing ("--timeline-env EID names no environment of the trace: ..."),
  // times that went back.
  std::vector<std::string> warnings() const;

 private:
  bool admits(const QRBEID& eid, const QRBEID& parent, const QRBEID& movingTo);
  TimelineLane* laneFor(const QRBEID& eid);
  TimelineLane* newLane(const QRBEID& eid, std::size_t line);
  void updateFromCache(const QRBEID& eid, const QRBEnvCache& cache, std::size_t line,
                       const QRBEID& movingTo);
  void addHost(const QRBEID& host, const QRBEnvCache& cache);
  void setParent(std::size_t lane, const QRBEID& parent, bool present);
  void label(TimelineLane& lane, std::size_t line, TimelineLabel::Kind kind, const QRBEID& host,
             std::uint32_t staying = 0);
  void mark(TimelineLane& lane, std::size_t line, std::int32_t status, bool removed);
  void span(TimelineLane& lane, TimelineTrack<TimelineSpan>& track, std::size_t line,
            const QRBEID& host);
  void hostGone(const QRBEID& host, std::size_t line);
  void close(TimelineSpan& span, std::size_t line) const;
  void followTime(const ReplayedLine& line);
  std::size_t indexOf(const TimelineLane& lane) const {
    return static_cast<std::size_t>(&lane - kept.lanes.data());
  }
  // `merge`, telling the details which item of lane `lane` it dropped.
  template <class Item, class Merge>
  auto tracked(std::size_t lane, Merge merge) {
    return [this, lane, merge](Item& into, const Item& next) {
      const std::size_t before = into.from;
      merge(into, next);
      if (detailed) detailed->release(lane, into.from == next.from ? before : next.from);
    };
  }

  TimelineFilter filter;  // as given, for the warnings
  std::set<QRBEID> envFilter;
  std::set<QRBEID> hostFilter;
  std::set<QRBEID> matched;  // the filter's EIDs that matched
  TimelineModel kept;
  std::unique_ptr<TimelineDetails> detailed;
  std::size_t limit = kMaxTrackItems;  // trackLimit of the lanes so far
  bool sawLine = false;
  std::int64_t lastTime = 0;  // the time of the last line that had one
  std::uint64_t now = 0;      // the time of the line being recorded (TimelineModel.h)
};

}  // namespace Replay
}  // namespace QRB
