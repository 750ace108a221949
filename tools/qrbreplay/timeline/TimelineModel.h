// What the timeline keeps of a replay (Timeline.h), for its drawing
// (TimelineSvg.h): per lane, its bands, journal spans, status marks and
// labels, each in a track of bounded length. Internal to the timeline.
//
// A track holds at most kMaxTrackItems items. Past that, items whose lines
// fall into the same bucket of 2^k lines are merged, the later one winning
// (as the drawing merges what falls on one pixel column), with 2^k the
// smallest that splits the lines so far into fewer than kMaxTrackItems / 2
// buckets; so memory is bounded by the lanes, whatever the trace, and a
// bucket stays narrower than a pixel column of the picture (kMaxTrackItems /
// 2 is more than the plot's width in pixels).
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

constexpr std::size_t kMaxTrackItems = 4096;

// Every item has the line it happened on (`from`) and its time (`at`):
// nanoseconds after the trace's first time, never before an earlier line's
// (0 in a trace without times).
//
// A band (under a parent host) or a journal span (moving to a host); `to` is
// the line where it ended, 0 while it is open.
struct TimelineSpan {
  std::size_t from;
  std::uint64_t at;
  std::size_t to;
  std::uint64_t toAt;
  QRBEID host;
};
struct TimelineMark {
  std::size_t from;
  std::uint64_t at;
  std::int32_t status;
  bool removed;  // left the cache
};
struct TimelineLabel {
  std::size_t from;
  std::uint64_t at;
  std::string text;  // short; the drawing escapes it
  bool minor;        // a move that completed, the commonest moment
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
  T& back() { return list.back(); }

  // Appends `item`; `merge(into, next)` folds a later item into an earlier
  // one of the same bucket. Buckets are of lines, or of time when `byTime`
  // (the picture's axis as it stands: a line without a time turns it to
  // lines for good).
  template <class Merge>
  void add(T item, Merge merge, bool byTime) {
    list.push_back(std::move(item));
    if (list.size() <= kMaxTrackItems) return;
    if (byTime != timeBuckets) bucket = 1;
    timeBuckets = byTime;
    const auto key = [byTime](const T& of) {
      return byTime ? of.at : static_cast<std::uint64_t>(of.from);
    };
    // The bucket grows with the span only, so that at most one item per
    // bucket is left: kMaxTrackItems / 2 at most.
    while (key(list.back()) / bucket >= kMaxTrackItems / 2) bucket *= 2;
    std::vector<T> merged;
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
};

inline void mergeSpan(TimelineSpan& into, const TimelineSpan& next) {
  into.to = next.to;
  into.toAt = next.toAt;
  into.host = next.host;
}
template <class T>
void keepLater(T& into, T& next) {
  into = std::move(next);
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

struct TimelineModel {
  std::vector<TimelineLane> lanes;  // in the order they entered the cache
  std::map<QRBEID, std::size_t> laneOf;
  // Environments not drawn: past the lane limit, or outside the filter.
  std::set<QRBEID> leftOut;
  // Hosts in the order they first appeared as a parent or a move's target,
  // with their names when their configuration has one.
  std::vector<QRBEID> hosts;
  std::map<QRBEID, std::size_t> hostIndex;
  std::map<QRBEID, std::string> hostNames;
  // Lanes present under each host.
  std::map<QRBEID, std::set<std::size_t>> children;
  TimelineTrack<TimelineTick> refused;
  std::size_t refusedCount = 0;
  bool filtered = false;
  // Whether every line replayed so far had a time, and the times: the first
  // (nanoseconds since 1970, UTC) and the last, after it.
  bool timed = false;
  std::int64_t firstTime = 0;
  std::uint64_t lastAt = 0;
};

}  // namespace Replay
}  // namespace QRB
