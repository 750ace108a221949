// TimelineModel: what the timeline of a replay keeps, for the writers that
// draw it. TimelineRecorder (Timeline.h) fills it line by line; the SVG
// (TimelineSvg.h) is one writer, and any other reads the same fields and
// the helpers at the end of this file, never the recorder.
//
//   const QRB::Replay::TimelineModel& model = recorder.model();
//   for (const QRB::Replay::TimelineLane& lane : model.lanes) {
//     for (const QRB::Replay::TimelineSpan& band : lane.bands.items())
//       draw(band.from, band.to, band.host);          // lines, or band.at / band.toAt
//     for (const QRB::Replay::TimelineLabel& label : lane.labels.items())
//       write(label.from, labelText(model, label));
//   }
//
// What it holds:
//   - lanes: one per environment drawn, in the order they entered the cache
//     (at most kMaxTimelineLanes); each with its bands (under a parent host),
//     journal spans (a move to a host held by the floats journal), status
//     marks and key-moment labels, each a track of items in line order;
//   - hosts: those that were a parent or a move's target of a lane, in the
//     order they first were, with the names their configurations give (at
//     most kMaxTimelineHosts; a writer gives a host beyond them a look of
//     its own, from its EID, and counts it in hostsLeftOut);
//   - the refused lines, as a track of ticks across all lanes;
//   - the axis: whether it is time (every line had a time and none went
//     back), the first time and the last, and how the times went back;
//   - counts: the environments without a lane (leftOut), the refused lines.
//
// Every item has the line it happened on (`from`) and its time (`at`,
// nanoseconds after the first time; 0 when the axis is not time). A writer
// places items by `at` when `timed`, by `from` otherwise; a span whose `to`
// is 0 is still open at the end of the trace.
//
// Bounds, whatever the trace (its length, its environments and its hosts):
// at most kMaxTimelineLanes lanes and kMaxTimelineHosts hosts, and each
// track at most trackLimit(lanes) items: kMaxTrackItems for a few lanes, less
// for many, so that a track kind holds at most about kTrackItemsInAll items
// over all lanes. A track past its limit merges the items whose keys (lines,
// or times when the axis is time) fall into one bucket of 2^k, the later
// winning (a label of a move that completed never hides another), with 2^k
// the smallest that leaves fewer than limit / 2 buckets up to its last item;
// a drawing merges what falls on one pixel column the same way, and limit /
// 2 buckets are enough for the columns a lane's share of the drawing has.
// Counts of environments and hosts left out are exact up to kCountedExactly
// and say "more than" past it. So the model of 1,000 busy lanes takes about
// 25 MB however long the trace (bench/TimelineBench.cpp).
//
// Internal to the tool; one thread, like the Replayer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kMaxTimelineLanes = 1000;
constexpr std::size_t kMaxTimelineHosts = 4096;
constexpr std::size_t kMaxTrackItems = 4096;
constexpr std::size_t kMinTrackItems = 128;
constexpr std::size_t kTrackItemsInAll = std::size_t(1) << 17;
constexpr std::size_t kCountedExactly = 10000;

// The items a track may hold when there are `lanes` lanes: a power of two
// from kMinTrackItems to kMaxTrackItems.
std::size_t trackLimit(std::size_t lanes);

// A band (under a parent host) or a journal span (moving to a host); `to` is
// the line where it ended, 0 while it is open.
struct TimelineSpan {
  std::size_t from;
  std::uint64_t at;
  std::size_t to;
  std::uint64_t toAt;
  QRBEID host;  // the empty EID: no parent
};
struct TimelineMark {
  std::size_t from;
  std::uint64_t at;
  std::int32_t status;
  bool removed;  // left the cache
};
// A key moment; labelText gives its words.
struct TimelineLabel {
  enum Kind : std::uint8_t {
    kMoved,        // "moved to HOST": the journal restored the lane under HOST
    kMoveDropped,  // "move to HOST dropped": the journal let a held move go
    kParentGone,   // "parent HOST gone": its parent left the cache, it stays
    kHostGone,     // "gone, N stays" on the lane of a host that left the cache
  };
  std::size_t from;
  std::uint64_t at;
  QRBEID host;
  std::uint32_t staying;  // kHostGone: the lanes still under it
  Kind kind;
  bool minor() const { return kind == kMoved; }  // the commonest moment
};
struct TimelineTick {
  std::size_t from;  // the first refused line it stands for
  std::uint64_t at;
  std::size_t count;
};

template <class T>
class TimelineTrack {
 public:
  const std::vector<T>& items() const { return list; }
  bool empty() const { return list.empty(); }
  // 0 while the track holds every item it was given; after a merge, the
  // width of its buckets, of time when bucketsOfTime(), of lines otherwise.
  std::uint64_t mergedWithin() const { return merged ? bucket : 0; }
  bool bucketsOfTime() const { return timeBuckets; }
  T& back() { return list.back(); }

  // Appends `item`, then merges when there are more than `limit`;
  // `merge(into, next)` folds a later item into an earlier one of the same
  // bucket. Buckets are of lines, or of time when `byTime` (the axis as it
  // stands: once it turns to lines, for good, they are of lines).
  template <class Merge>
  void add(T item, Merge merge, bool byTime, std::size_t limit) {
    list.push_back(std::move(item));
    if (list.size() > limit) fold(merge, byTime, limit);
  }
  // Merges until at most `limit` items are left (no more than limit / 2).
  template <class Merge>
  void fold(Merge merge, bool byTime, std::size_t limit) {
    if (list.size() <= limit) return;
    merged = true;
    if (byTime != timeBuckets) bucket = 1;
    timeBuckets = byTime;
    const auto key = [byTime](const T& of) {
      return byTime ? of.at : static_cast<std::uint64_t>(of.from);
    };
    // The bucket grows with the span only, so that at most one item per
    // bucket is left: limit / 2 at most.
    while (key(list.back()) / bucket >= limit / 2) bucket *= 2;
    std::vector<T> merged;
    // Room for the items until the next merge, and no more.
    merged.reserve(limit + 1);
    for (T& next : list) {
      if (!merged.empty() && key(merged.back()) / bucket == key(next) / bucket) {
        merge(merged.back(), next);
      } else {
        merged.push_back(std::move(next));
      }
    }
    list.swap(merged);
  }

 private:
  std::vector<T> list;
  std::uint64_t bucket = 1;
  bool timeBuckets = false;
  bool merged = false;
};

inline void mergeSpan(TimelineSpan& into, const TimelineSpan& next) {
  into.to = next.to;
  into.toAt = next.toAt;
  into.host = next.host;
}
inline void mergeMark(TimelineMark& into, const TimelineMark& next) { into = next; }
inline void mergeLabel(TimelineLabel& into, const TimelineLabel& next) {
  if (!next.minor() || into.minor()) into = next;
}
inline void addTicks(TimelineTick& into, const TimelineTick& next) { into.count += next.count; }

struct TimelineLane {
  QRBEID eid;
  std::string name;  // value 1 of its configuration, when it has one
  std::size_t firstLine = 0;
  // Its state after the last line that touched it.
  bool present = false;
  QRBEID parent;
  std::int32_t status = 0;
  std::int32_t transition = 0;
  bool journaled = false;
  TimelineTrack<TimelineSpan> bands;
  TimelineTrack<TimelineSpan> journal;
  TimelineTrack<TimelineMark> marks;
  TimelineTrack<TimelineLabel> labels;
};

// How many distinct EIDs were seen, exactly up to kCountedExactly.
class TimelineCount {
 public:
  void add(const QRBEID& eid);
  bool has(const QRBEID& eid) const { return seen.count(eid) != 0; }
  std::size_t count() const { return seen.size(); }
  bool more() const { return beyond; }  // more than count()
  bool empty() const { return seen.empty(); }

 private:
  std::set<QRBEID> seen;
  bool beyond = false;
};

struct TimelineModel {
  std::vector<TimelineLane> lanes;  // in the order they entered the cache
  std::map<QRBEID, std::size_t> laneOf;
  // Environments not drawn: past the lane limit (those outside a filter are
  // not counted).
  TimelineCount leftOut;
  // Hosts in the order they first were a parent or a move's target, with
  // their names when their configuration has one; the hosts past
  // kMaxTimelineHosts are counted only.
  std::vector<QRBEID> hosts;
  std::map<QRBEID, std::size_t> hostIndex;
  std::map<QRBEID, std::string> hostNames;
  TimelineCount hostsLeftOut;
  // Lanes present under each host.
  std::map<QRBEID, std::set<std::size_t>> children;
  TimelineTrack<TimelineTick> refused;
  std::size_t refusedCount = 0;
  bool filtered = false;
  // The axis: time while every line replayed so far had a time and none was
  // earlier than the line before it; then trace lines for good. The first
  // time (nanoseconds since 1970, UTC) and the last, after it.
  bool timed = false;
  std::int64_t firstTime = 0;
  std::uint64_t lastAt = 0;
  // Lines whose time is earlier than the time of the line before them, the
  // largest such step back and its line.
  std::size_t linesBack = 0;
  std::uint64_t mostBack = 0;
  std::size_t mostBackLine = 0;

  // Environments seen, drawn or not.
  std::size_t environments() const { return laneOf.size() + leftOut.count(); }
};

// Hosts look like one of ten colours, then the same striped, then dotted;
// the looks repeat every kHostLooks hosts.
constexpr std::size_t kHostColourCount = 10;
constexpr std::size_t kHostLooks = 3 * kHostColourCount;

// A host's look for the writers (TimelineSvg.h's hostPaint): its index in
// `hosts`, or, for a host past those the model keeps, kMaxTimelineHosts plus
// a number from its EID's bytes, so that each such host keeps one look;
// kNoTimelineHost for the empty EID (no host).
constexpr std::size_t kNoTimelineHost = static_cast<std::size_t>(-1);
std::size_t hostLookIndex(const TimelineModel& model, const QRBEID& host);

// A host as labels and the legend name it: its name, or the start of its EID
// ("aaaaaaaa..."), or "no host".
std::string hostName(const TimelineModel& model, const QRBEID& host);
// The words of a key moment: "moved to host-b", "gone, 2 stay".
std::string labelText(const TimelineModel& model, const TimelineLabel& label);

}  // namespace Replay
}  // namespace QRB
